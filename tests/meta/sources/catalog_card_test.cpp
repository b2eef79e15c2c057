/*
 * Turns hand-written TMDB and Cinemeta entries into catalogue cards, then collects TMDB list pages
 * from a loopback server. The card tests send no requests, and a field that cannot be read shows
 * up as an empty title or a missing value, not as a failure. The paging test swaps the server's
 * route between cases and counts requests, because how many pages are asked for matters as much as
 * what they hold.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.h"
#include "meta/meta_fakes.h"
#include "meta/sources/catalog_card.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

MetaServices image_services()
{
    MetaServices services;
    services.tmdb_image_origin = "https://img.test";
    return services;
}

TEST(CatalogCards, FromTmdbEntries)
{
    // Spaces around the title are cut, and an empty original title becomes null in the card.
    const json heat = { { "title", "  Heat " }, { "original_title", "" }, { "release_date", "1995-12-15" },
        { "poster_path", "/p.jpg" }, { "id", 949 } };
    const auto card = tmdb_card(image_services(), MetaKind::Movie, heat);
    EXPECT_EQ(catalog_card_json(card).dump(),
        R"({"title":"Heat","originalTitle":null,"year":1995,"poster":"https://img.test/t/p/w342/p.jpg",)"
        R"("tmdb":949,"imdb":null})");
    // Read as a series, the same entry has no title or year, since those come from other fields
    // for that kind. The id is read alike for both.
    const auto as_series = tmdb_card(image_services(), MetaKind::Series, heat);
    EXPECT_EQ(as_series.title, "");
    EXPECT_EQ(as_series.year, std::nullopt);
    EXPECT_EQ(as_series.tmdb, 949u);

    for (const json& id : { json(-5), json(12.5), json("949") })
        EXPECT_EQ(tmdb_card(image_services(), MetaKind::Movie, json { { "id", id } }).tmdb, std::nullopt);
    // The first four characters must be digits that make a year from 1900 to 2100, and what
    // follows does not matter: "2019abc" gives 2019, while "19" is too short and "20x9" is no
    // number.
    const std::pair<const char*, std::optional<std::uint16_t>> years[] = { { "", std::nullopt },
        { "1899-01-01", std::nullopt }, { "1900", 1900 }, { "2100-12-31", 2100 }, { "2101", std::nullopt },
        { "2019\u20132021", 2019 }, { "2019abc", 2019 }, { "19", std::nullopt }, { "20x9", std::nullopt } };
    for (const auto& [date, year] : years) {
        SCOPED_TRACE(date);
        EXPECT_EQ(tmdb_title_and_date(MetaKind::Movie, json { { "release_date", date } }).year, year);
    }
    EXPECT_EQ(tmdb_card(image_services(), MetaKind::Movie, json::array()).title, "");
}

TEST(CatalogCards, FromCinemetaEntries)
{
    struct Case {
        json entry;
        std::optional<std::uint16_t> year;
        std::optional<std::string> imdb;
    };
    // A `year` text that cannot be read is not replaced by releaseInfo: "n/a" next to "2009" gives
    // no year. In the same way "kitsu:5" in imdb_id keeps the good `id` from being used, while a
    // blank imdb_id lets it through.
    const Case cases[] = {
        { { { "year", "2010\u20132013" }, { "releaseInfo", "2009" } }, 2010, std::nullopt },
        { { { "year", "n/a" }, { "releaseInfo", "2009" } }, std::nullopt, std::nullopt },
        { { { "year", 2010 }, { "releaseInfo", "2010\u2013" } }, 2010, std::nullopt },
        { { { "imdb_id", "kitsu:5" }, { "id", "tt0111161" } }, std::nullopt, std::nullopt },
        { { { "id", "tt0111161" } }, std::nullopt, "tt0111161" },
        { { { "imdb_id", "  " }, { "id", "tt0111161" } }, std::nullopt, "tt0111161" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        const auto card = cinemeta_card(c.entry);
        EXPECT_EQ(card.year, c.year);
        EXPECT_EQ(card.imdb, c.imdb);
    }
    const auto card = cinemeta_card(
        { { "name", "X" }, { "poster", "https://m.test/poster/small/tt123.jpg" }, { "moviedb_id", "5" } });
    // The small poster address is rewritten to the medium size.
    EXPECT_EQ(card.poster, "https://m.test/poster/medium/tt123.jpg");
    // An id given as text is not taken for a TMDB id.
    EXPECT_EQ(card.tmdb, std::nullopt);
    EXPECT_EQ(card.original_title, std::nullopt);
}

TEST(TmdbListPage, CollectsPagesUntilTheLast)
{
    test::FakeHttpServer server;
    auto waits = std::make_shared<testing::RecordedWaits>();
    const auto services = testing::services_for(server.origin(), server.origin(), waits);
    const auto credentials = build_tmdb_auth(services, "key", "en-US").credentials;
    // Serves the route anew with the given total_pages and returns the entries with the number of
    // requests this call made. The handler stays in the server after the call, so it holds its own
    // copy of `total`.
    auto list = [&](json total, std::uint32_t pages) {
        server.route("/3/trending/movie/week", [total](const test::FakeRequest& request) {
            // The entry's id is the page number, so the joined list shows which pages were read
            // and in what order.
            json page = { { "results", { { { "id", std::stoi(*request.param("page")) } } } } };
            if (!total.is_null())
                page["total_pages"] = total;
            return FakeReply::json(page.dump());
        });
        const std::size_t before = server.requests().size();
        auto entries = tmdb_list_page(services, credentials, "/trending/movie/week", "en-US", pages);
        return std::pair { std::move(entries), server.requests().size() - before };
    };
    // One page is read when total_pages is 1, missing or text; a limit of 0 pages sends nothing.
    EXPECT_EQ(list(1, 3).second, 1u);
    EXPECT_EQ(list(nullptr, 3).second, 1u);
    EXPECT_EQ(list("10", 3).second, 1u);
    EXPECT_EQ(list(1, 0).second, 0u);
    // Ten pages exist, but the limit of 3 ends the reading first.
    auto [entries, requests] = list(10, 3);
    EXPECT_EQ(requests, 3u);
    ASSERT_TRUE(entries);
    EXPECT_EQ(json(*entries), json::parse(R"([{"id":1},{"id":2},{"id":3}])"));
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.target, "/3/trending/movie/week?language=en-US&page=3&api_key=key");

    // A failing page fails the call, although the first one was read.
    server.route("/3/popular", [](const test::FakeRequest& request) {
        return request.param("page") == "1" ? FakeReply::json(R"({"results":[1],"total_pages":5})")
                                            : FakeReply::json("{}", 404);
    });
    auto failed = tmdb_list_page(services, credentials, "/popular", "en-US", 3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "not_found");
    // An answer that is not an object, or empty, ends the list.
    server.route("/3/odd", FakeReply::json("[]"));
    // The call still succeeds, with no entries.
    EXPECT_EQ(tmdb_list_page(services, credentials, "/odd", "en-US", 3)->size(), 0u);
}

} // namespace
} // namespace vexa::meta
