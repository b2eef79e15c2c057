/*
 * Covers the details shown for one title: how two sources' records are merged, how a provider's id
 * text is read, and how the whole lookup runs. The lookup tests store a match record for movie 1,
 * call details() and check the answer, the requests made and what became of the record. The order
 * matters, since the match decides which services are asked, and the call itself may complete or
 * delete it.
 */
#include <set>

#include <gtest/gtest.h>

#include "meta/library/library_item_lookup.h"
#include "meta/library/stored_match.h"
#include "meta/library/title_details.h"
#include "meta/library_meta_fixture.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr const char* MOVIE_KEY = "match:movie:1";

// Gives each field a value that differs from the default, so a merge that wrongly takes or skips a
// field shows up. The manual and off flags are true for the same reason.
MetaDetails filled(const std::string& source)
{
    MetaDetails d;
    d.kind = MetaKind::Series;
    d.sources = { source };
    d.ids = MatchIds { 1, "tt1", true, true };
    d.title = source + " title";
    d.original_title = "original";
    d.tagline = "tagline";
    d.overview = "overview";
    d.year = 2001;
    d.release_date = "2001-02-03";
    d.release_info = "2001–2004";
    d.runtime = 45;
    d.genres = { "A", "B", "C", "D", "E" };
    d.certification = "PG";
    d.tmdb_rating = 7.5;
    d.tmdb_votes = 10;
    d.imdb_rating = 8.1;
    d.poster = "p";
    d.backdrop = "b";
    d.logo = "l";
    d.cast = { MetaPerson { "Someone", "Role", std::nullopt } };
    d.directors = { "Dir" };
    d.writers = { "Wri" };
    d.creators = { "Cre" };
    d.trailers = { MetaTrailer { "Trailer", "yt", std::nullopt } };
    d.awards = "awards";
    d.countries = { "US" };
    d.status = "Ended";
    d.networks = { "Net" };
    d.collection = "Coll";
    d.seasons = { MetaSeason { .number = 1 } };
    d.next_episode = MetaEpisode { .season = 1, .episode = 2 };
    d.related = { CatalogCard {} };
    return d;
}

TEST(MergeDetails, FillsEmptyFieldsAndNeverTakesTheOthers)
{
    // Every field of the record, by its JSON key: taken from the other when the primary's is
    // empty, or never taken.
    const std::set<std::string> taken = { "title", "overview", "year", "releaseDate", "releaseInfo",
        "runtime", "imdbRating", "poster", "backdrop", "logo", "awards", "status", "genres", "cast",
        "directors", "writers", "trailers", "countries", "seasons" };
    MetaDetails primary;
    primary.sources = { "tmdb" };
    const MetaDetails other = filled("cinemeta");
    const auto merged = meta_details_json(merge_details(primary, other));
    const auto empty = meta_details_json(primary);
    const auto full = meta_details_json(other);
    for (const auto& [key, value] : merged.items()) {
        // These two follow rules of their own and are checked after the loop.
        if (key == "sources" || key == "ids")
            continue;
        SCOPED_TRACE(key);
        EXPECT_EQ(value, taken.contains(key) ? full[key] : empty[key]);
    }
    EXPECT_EQ(merged["sources"], json::array({ "tmdb", "cinemeta" }));
    // The missing ids are filled in, but manual and off stay the primary's false although the
    // other record has both true.
    EXPECT_EQ(merged["ids"].dump(), R"({"tmdb":1,"imdb":"tt1","manual":false,"off":false})");
}

TEST(MergeDetails, KeepsWhatThePrimaryHasEvenWhenEmptyText)
{
    MetaDetails primary;
    // Cinemeta is already listed, so merging its record must not list it twice.
    primary.sources = { "tmdb", "cinemeta" };
    // An empty text is still a value: only a title that isn't set at all gives way to the other's.
    primary.title = "";
    // A list is kept or taken as a whole. These two genres stay two and aren't extended with the
    // other record's five.
    primary.genres = { "Action", "Drama" };
    primary.ids.imdb = "tt9";
    const auto merged = merge_details(primary, filled("cinemeta"));
    EXPECT_EQ(merged.title, "");
    EXPECT_EQ(merged.genres, (std::vector<std::string> { "Action", "Drama" }));
    EXPECT_EQ(merged.ids.imdb, "tt9");
    EXPECT_EQ(merged.sources, (std::vector<std::string> { "tmdb", "cinemeta" }));
}

TEST(ProviderTmdbId, CountsOnlyAPositiveDecimalNumber)
{
    // Blanks around the number are dropped, also the non-breaking and the ideographic space, but a
    // blank inside spoils it. 18446744073709551615 is the largest 64-bit value; one more must give
    // no id instead of wrapping round to 0.
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        { " 603 ", 603 },
        { "+603", 603 },
        { "\u00a0603\u3000", 603 },
        { "18446744073709551615", 18446744073709551615ull },
        { "18446744073709551616", std::nullopt },
        { "0", std::nullopt },
        { "-5", std::nullopt },
        { "+", std::nullopt },
        { "60 3", std::nullopt },
        { "tt0944947", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [text, id] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(provider_tmdb_id(text), id);
    }
}

class TitleDetails : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The year in the name is not part of the search text, as the route below shows.
        m.add_movie(1, "A Good Day to Die Hard (2013)");
        // The Cinemeta title search finds nothing unless a test says otherwise.
        m.m_cinemeta.server().route("/catalog/movie/top/search=A%20Good%20Day%20to%20Die%20Hard.json",
            FakeReply::json(R"({"metas":[]})"));
    }
    // There are three outcomes: an error, a success that holds nothing (null for the page), and a
    // success with a record. Tests that need a record therefore check both the answer and what it
    // holds.
    Result<std::optional<MetaDetails>, MetaError> details(const MetaConfig& config)
    {
        return meta_details_blocking(m.m_context, config, MetaKind::Movie, 1, std::nullopt);
    }
    std::size_t requests()
    {
        return m.m_tmdb.server().requests().size() + m.m_cinemeta.server().requests().size();
    }

    testing::LibraryMeta m;
    const MetaConfig tmdb_only { .tmdb = true, .language = "en" };
    const MetaConfig cinemeta_only { .cinemeta = true, .language = "en" };
};

TEST_F(TitleDetails, NothingToShow)
{
    // Both sources off: null, and no match is stored.
    auto off = details(MetaConfig {});
    ASSERT_TRUE(off);
    EXPECT_FALSE(*off);
    EXPECT_EQ(m.stored(MOVIE_KEY), std::nullopt);

    // Turned off: the empty record with the stored match, without a request.
    m.put(MOVIE_KEY, R"({"tmdb":null,"imdb":null,"manual":true,"off":true})", 0);
    auto turned_off = details(testing::both_sources());
    // A title turned off gives a record, unlike both sources being off, so the page can still show
    // the stored match.
    ASSERT_TRUE(turned_off && *turned_off);
    const auto answer = meta_details_json(**turned_off);
    EXPECT_EQ(answer["ids"].dump(), R"({"tmdb":null,"imdb":null,"manual":true,"off":true})");
    EXPECT_EQ(answer["sources"], json::array());
    EXPECT_EQ(answer["genres"], json::array());
    EXPECT_EQ(answer["title"], nullptr);
    EXPECT_EQ(answer["nextEpisode"], nullptr);
    // Counts from the start of the test, so it covers the call with both sources off too.
    EXPECT_EQ(requests(), 0u);

    // Nothing found: the empty record with no ids.
    m.put(MOVIE_KEY, R"({"tmdb":null,"imdb":null,"manual":false,"off":false})", util::now_unix_ms());
    auto none = details(tmdb_only);
    ASSERT_TRUE(none && *none);
    EXPECT_EQ(
        meta_details_json(**none)["ids"].dump(), R"({"tmdb":null,"imdb":null,"manual":false,"off":false})");
    EXPECT_TRUE((*none)->sources.empty());
}

TEST_F(TitleDetails, AnAutomaticIdTmdbNoLongerKnowsIsForgotten)
{
    m.put(MOVIE_KEY, R"({"tmdb":424242,"imdb":null,"manual":false,"off":false})", util::now_unix_ms());
    auto first = details(tmdb_only);
    ASSERT_TRUE(first) << first.error().message;
    // The outdated id leads to null and not to an error, and the deleted row lets the next call
    // start afresh.
    EXPECT_FALSE(*first);
    EXPECT_EQ(m.stored(MOVIE_KEY), std::nullopt);

    // The next request searches TMDB by title again.
    m.m_tmdb.server().route("/3/search/movie",
        FakeReply::json(
            R"({"results":[{"id":47964,"title":"A Good Day to Die Hard","release_date":"2013-02-06"}]})"));
    auto second = details(tmdb_only);
    ASSERT_TRUE(second && *second);
    // One search over both calls: the first call only dropped the id and did not search on its
    // own.
    EXPECT_EQ(m.tmdb_requests("/search/movie"), 1u);
    EXPECT_EQ((*second)->title, "A Good Day to Die Hard");
}

TEST_F(TitleDetails, AManualIdTmdbDoesNotKnowIsTheAnswer)
{
    m.put(MOVIE_KEY, R"({"tmdb":424242,"imdb":null,"manual":true,"off":false})", 0);
    // Same unknown id as in the test before, but set by hand. It is reported as an error and kept,
    // since an automatic search must not undo a manual choice.
    auto answer = details(tmdb_only);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), meta_error("not_found", "Not found on TMDB"));
    EXPECT_EQ(m.stored(MOVIE_KEY), R"({"tmdb":424242,"imdb":null,"manual":true,"off":false})");
}

TEST_F(TitleDetails, TmdbsImdbIdCompletesTheMatchAndBringsCinemeta)
{
    // The record starts without an IMDb id. TMDB's answer supplies it, it is written back to the
    // match, and the same call then uses it to ask Cinemeta.
    m.put(MOVIE_KEY, R"({"tmdb":47964,"imdb":null,"manual":false,"off":false})", util::now_unix_ms());
    auto answer = details(testing::both_sources());
    ASSERT_TRUE(answer && *answer) << (answer ? "" : answer.error().message);
    EXPECT_EQ(m.stored(MOVIE_KEY), R"({"tmdb":47964,"imdb":"tt1606378","manual":false,"off":false})");
    EXPECT_EQ(m.cinemeta_requests("/meta/movie/tt1606378.json"), 1u);

    const MetaDetails& d = **answer;
    EXPECT_EQ(d.sources, (std::vector<std::string> { "tmdb", "cinemeta" }));
    EXPECT_EQ(d.tagline, "Yippee ki-yay Mother Russia."); // TMDB's own
    EXPECT_EQ(d.genres.size(), 2u); // TMDB's two genres, not mixed with Cinemeta's
    EXPECT_EQ(d.imdb_rating, 5.2); // only Cinemeta has it
    EXPECT_EQ(d.awards, "3 nominations");
    EXPECT_EQ(
        match_ids_json(d.ids).dump(), R"({"tmdb":47964,"imdb":"tt1606378","manual":false,"off":false})");
}

TEST_F(TitleDetails, CinemetaAlone)
{
    m.put(MOVIE_KEY, R"({"tmdb":null,"imdb":"tt1606378","manual":true,"off":false})", 0);
    auto answer = details(cinemeta_only);
    ASSERT_TRUE(answer && *answer);
    const auto d = meta_details_json(**answer);
    EXPECT_EQ(d["sources"], json::array({ "cinemeta" }));
    EXPECT_EQ(d["tmdbRating"], nullptr);
    EXPECT_EQ(d["imdbRating"], 5.2);
    EXPECT_EQ(d["tagline"], nullptr);
    // The flag comes from the stored match, not from Cinemeta's answer.
    EXPECT_EQ(d["ids"]["manual"], true);
    EXPECT_EQ(m.m_tmdb.server().requests().size(), 0u);
}

TEST_F(TitleDetails, ATmdbFailureIsAnsweredOnlyWhenCinemetaGaveNothing)
{
    m.put(MOVIE_KEY, R"({"tmdb":47964,"imdb":"tt1606378","manual":true,"off":false})", 0);
    // TMDB now rejects the key, while Cinemeta can still be reached through the IMDb id in the
    // match.
    m.m_tmdb.server().route("/3/movie/47964", FakeReply::json("{}", 401));
    auto with_cinemeta = details(testing::both_sources());
    ASSERT_TRUE(with_cinemeta && *with_cinemeta);
    EXPECT_EQ((*with_cinemeta)->sources, (std::vector<std::string> { "cinemeta" }));

    // The match is the same, but Cinemeta isn't enabled, so nothing covers the failure and TMDB's
    // error becomes the answer.
    auto alone = details(tmdb_only);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().code, "tmdb_auth");
}

} // namespace
} // namespace vexa::meta
