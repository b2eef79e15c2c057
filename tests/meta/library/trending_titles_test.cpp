/*
 * Runs the meta_trending command over a demo library with loopback TMDB and Cinemeta servers, and
 * compares the titles it answers with. The fixture sends the command through m_lib and reduces the
 * answer to names, so an expectation fixes the order as well as the membership. Steps within a
 * test build on each other: the meta_cache row left by one call is what the next call reads, and
 * the request counts are running totals.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "meta/home_library.h"
#include "meta/library/trending_titles.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

class Trending : public testing::HomeLibrary {
protected:
    json trending(
        const json& config, const std::string& kind, std::int64_t playlist, json hidden = json::array())
    {
        return m_lib.ok("meta_trending",
            { { "config", config }, { "kind", kind }, { "playlistId", playlist }, { "hidden", hidden } });
    }
    static Names item_names(const json& items)
    {
        Names out;
        for (const auto& item : items)
            out.push_back(item["name"]);
        return out;
    }
};

TEST_F(Trending, TmdbWeeklyListInEnglishMatchedToThePlaylistAndKeptSixHours)
{
    const auto playlist = seed_demo();
    const json french = config(true, false, "fr");
    EXPECT_EQ(item_names(trending(french, "movie", playlist)),
        (Names { "Skyline Run", "Orbit Nine", "Midnight Ledger", "Two Left Feet", "Iron Tide" }));
    // Two pages, always in US English; one list for every language.
    const auto requests = m_tmdb.server().requests_for("/3/trending/movie/week");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].param("page"), "1");
    EXPECT_EQ(requests[1].param("page"), "2");
    EXPECT_EQ(requests[1].param("language"), "en-US");
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key='tmdb:trending:movie'"), 1);

    // One hidden entry takes out Skyline Run and Iron Tide. The count below stays at 2, so the
    // filter works on the stored list and needs no new fetch.
    EXPECT_EQ(item_names(trending(config(true, false), "movie", playlist, { "Demo \u00b7 Action" })),
        (Names { "Orbit Nine", "Midnight Ledger", "Two Left Feet" }));
    EXPECT_EQ(m_tmdb.server().requests_for("/3/trending/movie/week").size(), 2u);

    // With both sources on, TMDB alone answers: its tv row appears and Cinemeta sees no request.
    EXPECT_EQ(item_names(trending(config(true, true), "series", playlist)),
        (Names { "Signal Lost", "Wild Planet", "Kitchen Stories" }));
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key='tmdb:trending:tv'"), 1);
    EXPECT_TRUE(m_cinemeta.server().requests().empty());
}

TEST_F(Trending, CinemetaTopCatalogueAndNothingWhenOff)
{
    const auto playlist = seed_demo();
    EXPECT_EQ(item_names(trending(config(false, true), "series", playlist)),
        (Names { "Wild Planet", "Signal Lost" }));
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key='cine:popular:series'"), 1);
    // Both sources off is an empty array, not an error, and the one request counted below is still
    // that of the series call.
    EXPECT_EQ(trending(config(false, false), "movie", playlist), json::array());
    EXPECT_EQ(m_cinemeta.server().requests().size(), 1u);
}

TEST_F(Trending, AnOlderListStandsInForAFailureButNotForARefusedKey)
{
    const auto playlist = seed_demo();
    trending(config(true, false), "movie", playlist);
    // The row becomes far older than six hours but keeps its value, so the next call must fetch
    // and still has something to fall back on.
    m_lib.exec("UPDATE meta_cache SET fetched_at=0 WHERE key='tmdb:trending:movie'");
    // Page 2 failing fails the fetch even though page 1 came.
    m_tmdb.server().route("/3/trending/movie/week", [](const test::FakeRequest& request) {
        if (!test::FakeTmdb::authorised(request))
            return test::FakeTmdb::unauthorised();
        if (request.param("page") == "2")
            return test::FakeReply::json(R"({"status_code":34})", 404);
        return test::FakeReply::json(R"({"page":1,"results":[]})");
    });
    // Five titles can only come from the old row, since page 1 now lists none.
    EXPECT_EQ(trending(config(true, false), "movie", playlist).size(), 5u);

    // The old row is still there, so this shows that a refused key is reported instead of being
    // hidden behind it.
    set_setting("default_tmdb_token", "refused");
    const auto refused = m_lib.call("meta_trending",
        { { "config", config(true, false) }, { "kind", "movie" }, { "playlistId", playlist },
            { "hidden", json::array() } });
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value()["code"], "tmdb_auth");

    // No copy at all: the failure itself.
    set_setting("default_tmdb_token", test::FakeTmdb::TOKEN);
    m_lib.exec("DELETE FROM meta_cache WHERE key='tmdb:trending:movie'");
    const auto failed = m_lib.call("meta_trending",
        { { "config", config(true, false) }, { "kind", "movie" }, { "playlistId", playlist },
            { "hidden", json::array() } });
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value()["code"], "not_found");
}

} // namespace
} // namespace vexa::meta
