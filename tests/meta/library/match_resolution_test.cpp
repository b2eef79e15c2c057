/*
 * Drives match resolution for a movie or series against scripted TMDB and Cinemeta servers, and
 * checks the answer, the record left in the store and the number of requests. A resolution starts
 * from the stored record. If that does not settle it, the provider's id or the id in a series'
 * stored information comes before a title search, and /find can turn an IMDb id into a TMDB id.
 * The table covers movies; two further tests cover series and a refused TMDB search. Request
 * counts matter as much as answers, since a needless search would otherwise go unnoticed.
 */
#include <gtest/gtest.h>

#include "meta/library/match_resolution.h"
#include "meta/library/stored_match.h"
#include "meta/library_meta_fixture.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr std::int64_t HOUR_MS = 3'600'000;
// The record for movie 1 is planted under this key before a call and read back from it afterwards.
constexpr const char* MOVIE_KEY = "match:movie:1";
// The path holds the bare title: the "(2010)" of the library name is taken off before the search.
constexpr const char* CINEMETA_SEARCH = "/catalog/movie/top/search=Nothingfound.json";

// Title and year both agree with the library's movie, so a TMDB search that is made at all
// resolves to 5. Cases that expect a different answer thereby prove that no search result was
// used.
const char* const FOUND_5 = R"([{"id":5,"title":"Nothingfound","release_date":"2010-01-01"}])";
const char* const CINEMETA_FOUND
    = R"({"metas":[{"id":"tt0000007","imdb_id":"tt0000007","name":"Nothingfound","year":"2010"}]})";

// Movie 1, "Nothingfound (2010)", against services scripted per case.
struct Case {
    const char* name;
    MetaConfig config;
    std::optional<std::string> stored; // the record's text, written `age_ms` before now
    // Zero means written at the very moment of the call.
    std::int64_t age_ms = 0;
    bool row = true; // the library row exists
    // An id handed in by the caller, as opposed to one found in the library or by a search.
    std::optional<std::uint64_t> provider;
    // Only the results array; the test wraps it in the page object that the search answers with.
    std::string tmdb_results = "[]"; // /search/movie
    std::optional<std::string> cinemeta; // the catalogue search's body; none answers 500
    // By default /find succeeds but knows no movie, which leaves the TMDB id empty.
    std::string find_body = R"({"movie_results":[]})";
    // Expected: the answer (or the error's code and text), the stored text, the requests.
    std::string answer;
    // None means that no record may exist after the call, which differs from a stored record
    // without ids.
    std::optional<std::string> stored_after;
    std::size_t tmdb_searches = 0; // a title search with a year that finds nothing is repeated without it
    // Counts requests, not searches. A search answered with 500 is sent twice, so the case with
    // Cinemeta alone expects 2; with TMDB on as well the failing case reaches 4.
    std::size_t cinemeta_searches = 0;
    std::size_t finds = 0;
};

TEST(MatchResolution, ResolvesStoresAndCompletesTheRecord)
{
    const MetaConfig tmdb_only { .tmdb = true, .language = "en" };
    const MetaConfig cinemeta_only { .cinemeta = true, .language = "en" };
    const MetaConfig both = testing::both_sources();
    // An automatic record without ids. It remembers that nothing was found, and it is the kind of
    // record that expires.
    const std::string none_found = R"({"tmdb":null,"imdb":null,"manual":false,"off":false})";
    // A successful answer without hits. It lets an empty result be stored, whereas a 500 leaves
    // the question open and nothing is written.
    const std::string empty_metas = R"({"metas":[]})";
    const std::string found_5 = R"({"tmdb":5,"imdb":null,"manual":false,"off":false})";
    // An automatic record without ids holds for 72 hours, or 259,200,000 ms: at an age of
    // 259,199,999 it is kept, at 259,200,000 it is resolved again. A record with an id does not
    // run out this way; the one aged 400 hours still answers. Manual records are never replaced by
    // a title search, but a missing TMDB id may be filled through /find. A negative or fractional
    // id from /find is ignored, and the record stays as it was.
    const Case cases[] = {
        { .name = "first resolution: TMDB finds 5, Cinemeta nothing",
            .config = both,
            .tmdb_results = FOUND_5,
            .cinemeta = empty_metas,
            .answer = found_5,
            .stored_after = found_5,
            .tmdb_searches = 1,
            .cinemeta_searches = 1 },
        { .name = "stored with an id: no TMDB search, the Cinemeta completion comes from its cache",
            .config = both,
            .stored = found_5,
            .age_ms = 400 * HOUR_MS,
            .cinemeta = empty_metas,
            .answer = found_5,
            .stored_after = found_5,
            .cinemeta_searches = 1 },
        { .name = "nothing found, 71 hours ago: kept",
            .config = tmdb_only,
            .stored = none_found,
            .age_ms = 71 * HOUR_MS,
            .tmdb_results = FOUND_5,
            .answer = none_found,
            .stored_after = none_found },
        { .name = "nothing found, a millisecond short of 72 hours: kept",
            .config = tmdb_only,
            .stored = none_found,
            .age_ms = 72 * HOUR_MS - 1,
            .tmdb_results = FOUND_5,
            .answer = none_found,
            .stored_after = none_found },
        { .name = "nothing found, 72 hours ago: resolved again",
            .config = tmdb_only,
            .stored = none_found,
            .age_ms = 72 * HOUR_MS,
            .tmdb_results = FOUND_5,
            .answer = found_5,
            .stored_after = found_5,
            .tmdb_searches = 1 },
        { .name = "a stored text that is no record counts as none",
            .config = tmdb_only,
            .stored = "",
            .tmdb_results = FOUND_5,
            .answer = found_5,
            .stored_after = found_5,
            .tmdb_searches = 1 },
        { .name = "turned off: answered without the library or a request",
            .config = both,
            .stored = R"({"tmdb":null,"imdb":null,"manual":true,"off":true})",
            .row = false,
            .answer = R"({"tmdb":null,"imdb":null,"manual":true,"off":true})",
            .stored_after = R"({"tmdb":null,"imdb":null,"manual":true,"off":true})" },
        { .name = "manual with an IMDb id only: /find fills the TMDB id and it stays manual",
            .config = tmdb_only,
            .stored = R"({"tmdb":null,"imdb":"tt0000007","manual":true,"off":false})",
            .find_body = R"({"movie_results":[{"id":77}]})",
            .answer = R"({"tmdb":77,"imdb":"tt0000007","manual":true,"off":false})",
            .stored_after = R"({"tmdb":77,"imdb":"tt0000007","manual":true,"off":false})",
            .finds = 1 },
        { .name = "manual without an IMDb id: no Cinemeta search",
            .config = cinemeta_only,
            .stored = R"({"tmdb":9,"imdb":null,"manual":true,"off":false})",
            .cinemeta = CINEMETA_FOUND,
            .answer = R"({"tmdb":9,"imdb":null,"manual":true,"off":false})",
            .stored_after = R"({"tmdb":9,"imdb":null,"manual":true,"off":false})" },
        { .name = "the provider's id wins and no title search is made",
            .config = tmdb_only,
            .provider = 603,
            .tmdb_results = FOUND_5,
            .answer = R"({"tmdb":603,"imdb":null,"manual":false,"off":false})",
            .stored_after = R"({"tmdb":603,"imdb":null,"manual":false,"off":false})" },
        { .name = "TMDB finds nothing and Cinemeta fails: answered, not remembered",
            .config = both,
            .answer = none_found,
            .tmdb_searches = 2,
            .cinemeta_searches = 4 },
        { .name = "Cinemeta alone fails: its error is the answer",
            .config = cinemeta_only,
            .answer = "server: Cinemeta returned error 500",
            .cinemeta_searches = 2 },
        { .name = "both sources off: an empty record is stored",
            .config = MetaConfig {},
            .answer = none_found,
            .stored_after = none_found },
        { .name = "Cinemeta finds the IMDb id, /find the TMDB id",
            .config = both,
            .cinemeta = CINEMETA_FOUND,
            .find_body = R"({"movie_results":[{"id":12}]})",
            .answer = R"({"tmdb":12,"imdb":"tt0000007","manual":false,"off":false})",
            .stored_after = R"({"tmdb":12,"imdb":"tt0000007","manual":false,"off":false})",
            .tmdb_searches = 2,
            .cinemeta_searches = 1,
            .finds = 1 },
        { .name = "the row is gone",
            .config = tmdb_only,
            .row = false,
            .answer = "not_found: No such movie" },
        { .name = "the row is gone but an automatic record with ids answers",
            .config = tmdb_only,
            .stored = found_5,
            .row = false,
            .answer = found_5,
            .stored_after = found_5 },
        { .name = "/find answers a negative id",
            .config = tmdb_only,
            .stored = R"({"tmdb":null,"imdb":"tt0000007","manual":true,"off":false})",
            .find_body = R"({"movie_results":[{"id":-4}]})",
            .answer = R"({"tmdb":null,"imdb":"tt0000007","manual":true,"off":false})",
            .stored_after = R"({"tmdb":null,"imdb":"tt0000007","manual":true,"off":false})",
            .finds = 1 },
        { .name = "/find answers a fractional id",
            .config = tmdb_only,
            .stored = R"({"tmdb":null,"imdb":"tt0000007","manual":true,"off":false})",
            .find_body = R"({"movie_results":[{"id":4.5}]})",
            .answer = R"({"tmdb":null,"imdb":"tt0000007","manual":true,"off":false})",
            .stored_after = R"({"tmdb":null,"imdb":"tt0000007","manual":true,"off":false})",
            .finds = 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so that no record, cached reply or request count carries over
        // from the one before.
        testing::LibraryMeta world;
        // The clock is read once and used both to date the record and to resolve. With a second
        // reading, the case one millisecond short of 72 hours could slip over the limit.
        const std::int64_t now = util::now_unix_ms();
        // The year in the name is what makes a fruitless TMDB search count as two: first with
        // 2010, then without a year.
        if (c.row)
            world.add_movie(1, "Nothingfound (2010)");
        if (c.stored)
            world.put(MOVIE_KEY, *c.stored, now - c.age_ms);
        // The routes are set even where no request is expected. An unwanted call then gets a
        // usable reply and shows up in the answer or in the counts.
        world.m_tmdb.server().route(
            "/3/search/movie", FakeReply::json(R"({"page":1,"results":)" + c.tmdb_results + "}"));
        world.m_tmdb.server().route("/3/find/tt0000007", FakeReply::json(c.find_body));
        world.m_cinemeta.server().route(
            CINEMETA_SEARCH, c.cinemeta ? FakeReply::json(*c.cinemeta) : FakeReply::text("down", 500));

        auto ids = resolve_match_ids_at(world.m_context, c.config, MetaKind::Movie, 1, c.provider, now);
        // A second call within the same instant answers the same, from what the first stored.
        if (ids && c.name == std::string_view(cases[0].name))
            ids = resolve_match_ids_at(world.m_context, c.config, MetaKind::Movie, 1, c.provider, now);

        // Success and failure are folded into one string, so a single column can expect either. A
        // failure reads as code, colon and message, such as "not_found: No such movie".
        const std::string answer
            = ids ? match_ids_json(*ids).dump() : ids.error().code + ": " + ids.error().message;
        EXPECT_EQ(answer, c.answer);
        // Checked apart from the answer, because the two can differ: after a Cinemeta failure the
        // caller gets an empty match while nothing is stored.
        EXPECT_EQ(world.stored(MOVIE_KEY), c.stored_after);
        // The counting helpers take the path without the /3 that the TMDB routes carry.
        EXPECT_EQ(world.tmdb_requests("/search/movie"), c.tmdb_searches);
        EXPECT_EQ(world.cinemeta_requests(CINEMETA_SEARCH), c.cinemeta_searches);
        EXPECT_EQ(world.tmdb_requests("/find/tt0000007"), c.finds);
    }
}

TEST(MatchResolution, SeriesUseTheTmdbIdOfTheirStoredInfo)
{
    testing::LibraryMeta world;
    // The blanks around 1396 are trimmed, and the id makes a title search needless.
    world.add_series(
        2, "Show", R"({"info":{"name":"Show","releaseDate":"2008-01-20","tmdb_id":" 1396 "},"episodes":{}})");
    // "0" is not a usable id, so this series has to go through the title search.
    world.add_series(3, "Other", R"({"info":{"name":"Other","tmdb_id":"0"},"episodes":{}})");
    world.m_tmdb.server().route("/3/search/tv", FakeReply::json(R"({"page":1,"results":[]})"));
    const MetaConfig tmdb_only { .tmdb = true, .language = "en" };

    auto show = resolve_match_ids(world.m_context, tmdb_only, MetaKind::Series, 2, std::nullopt);
    ASSERT_TRUE(show) << show.error().message;
    EXPECT_EQ(show->tmdb, 1396u);
    EXPECT_EQ(world.tmdb_requests("/search/tv"), 0u);

    auto other = resolve_match_ids(world.m_context, tmdb_only, MetaKind::Series, 3, std::nullopt);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->tmdb, std::nullopt);
    // One request and not two: neither the name nor the information gives a year, so there is no
    // narrower search to repeat without it.
    EXPECT_EQ(world.tmdb_requests("/search/tv"), 1u);

    auto gone = resolve_match_ids(world.m_context, tmdb_only, MetaKind::Series, 99, std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), meta_error("not_found", "No such series"));
}

TEST(MatchResolution, AFailedTmdbSearchIsAnsweredAndNothingStored)
{
    testing::LibraryMeta world;
    world.add_movie(1, "Nothingfound");
    // A 401 becomes the code tmdb_auth. It ends the resolution even though Cinemeta is turned on
    // too, unlike a TMDB search that succeeds and finds nothing.
    world.m_tmdb.server().route("/3/search/movie", FakeReply::json("{}", 401));
    auto ids = resolve_match_ids(world.m_context, testing::both_sources(), MetaKind::Movie, 1, std::nullopt);
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().code, "tmdb_auth");
    // An empty record here would hold for 72 hours and hide the title after the key is put right.
    // With none stored, the next call searches again.
    EXPECT_EQ(world.stored(MOVIE_KEY), std::nullopt);
}

} // namespace
} // namespace vexa::meta
