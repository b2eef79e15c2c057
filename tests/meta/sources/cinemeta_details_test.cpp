/*
 * Checks how Cinemeta answers turn into a details record and an episode list, and when a stored
 * copy replaces a request. The fixture tests load through a local fake service and a test library,
 * so a load passes through the cache table, HTTP and the reader, and the fake's request log shows
 * whether the cache answered. A loaded result holds both the parsed details and the raw entry,
 * which the episode reader takes together with a season number. Malformed fields and the runtime
 * rule are tested by passing small JSON objects straight to the reader.
 */
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/meta_fakes.h"
#include "meta/sources/cinemeta_details.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeCinemeta;
using test::FakeReply;

// Members are initialised in the order they are declared. m_context reads the app state, the
// fake's origin and the recorded waits, so it has to stay last.
class CinemetaDetails : public ::testing::Test {
protected:
    test::CommandLibrary m_lib;
    FakeCinemeta m_cinemeta;
    std::shared_ptr<testing::RecordedWaits> m_waits = std::make_shared<testing::RecordedWaits>();
    MetaContext m_context { m_lib.app_state(),
        testing::services_for("http://127.0.0.1:9", m_cinemeta.origin(), m_waits) };
};

TEST_F(CinemetaDetails, MovieByTheFieldTable)
{
    auto loaded = load_cinemeta_details(m_context, MetaKind::Movie, "tt1606378");
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_TRUE(*loaded);
    // Dumping and parsing again makes the checks look at the serialised text instead of the
    // writer's own value.
    const json out = json::parse(meta_details_json((*loaded)->details).dump());
    // Braces around one string build a one-element array in nlohmann::json, so this expects a list
    // and not a bare string.
    EXPECT_EQ(out["sources"], json { "cinemeta" });
    EXPECT_EQ(out["ids"]["tmdb"], 47964);
    EXPECT_EQ(out["ids"]["imdb"], "tt1606378");
    EXPECT_EQ(out["title"], "A Good Day to Die Hard");
    EXPECT_EQ(out["year"], 2013);
    EXPECT_EQ(out["releaseDate"], "2013-02-14");
    EXPECT_EQ(out["runtime"], 98);
    EXPECT_EQ(out["imdbRating"], 5.2);
    EXPECT_EQ(out["directors"], json { "John Moore" });
    EXPECT_EQ(out["writers"], (json { "Skip Woods", "Roderick Thorp" }));
    // Cinemeta gives names only. Role and photo are still written, as null, so a cast entry keeps
    // its shape.
    EXPECT_EQ(
        out["cast"][2], (json { { "name", "Sebastian Koch" }, { "role", nullptr }, { "photo", nullptr } }));
    EXPECT_EQ(out["cast"].size(), 3u);
    EXPECT_EQ(out["countries"], (json { "United States", "Hungary" }));
    EXPECT_EQ(out["awards"], "3 nominations");
    EXPECT_EQ(out["poster"], "https://images.metahub.space/poster/medium/tt1606378/img");
    EXPECT_EQ(out["backdrop"], "https://images.metahub.space/background/large/tt1606378/img");
    EXPECT_EQ(out["trailers"],
        json::parse(R"([{"name":"Official Trailer","youtube":"5SQ0IzY0YrY","language":null}])"));
    // A single value without data is null, a list without data is an empty array. `out` is const,
    // and reading a const json with [] needs the key to exist, so the writer may not leave the key
    // out.
    EXPECT_EQ(out["certification"], nullptr);
    EXPECT_EQ(out["related"], json::array());
    EXPECT_EQ(m_cinemeta.server().requests_for("/meta/movie/tt1606378.json").size(), 1u);
    // A second load within a week asks nothing.
    ASSERT_TRUE(load_cinemeta_details(m_context, MetaKind::Movie, "tt1606378"));
    EXPECT_EQ(m_cinemeta.server().requests_for("/meta/movie/tt1606378.json").size(), 1u);
}

TEST_F(CinemetaDetails, SeriesAndItsEpisodes)
{
    auto loaded = load_cinemeta_details(m_context, MetaKind::Series, "tt0903747");
    ASSERT_TRUE(loaded && *loaded);
    const auto& details = (*loaded)->details;
    EXPECT_EQ(details.ids.tmdb, std::nullopt); // given as text
    EXPECT_EQ(details.imdb_rating, std::nullopt); // "N/A"
    EXPECT_EQ(details.year, 2008);
    EXPECT_EQ(details.release_info, "2008\u20132013");
    ASSERT_EQ(details.trailers.size(), 1u); // from `trailers`, as `trailerStreams` is empty
    EXPECT_EQ(details.trailers[0].name, "Trailer");
    EXPECT_EQ(details.trailers[0].youtube, "HhesaQXLuRY");

    // Episode 0 is a valid number, and two entries numbered 2 both survive, so the number is no
    // unique key within a season.
    const auto episodes = read_cinemeta_episodes((*loaded)->entry, 2);
    std::vector<std::pair<std::int64_t, std::string>> read;
    for (const auto& episode : episodes)
        read.emplace_back(episode.episode, episode.title.value_or(""));
    EXPECT_EQ(read,
        (std::vector<std::pair<std::int64_t, std::string>> { { 0, "Episode as text" },
            { 1, "Seven Thirty-Seven" }, { 2, "Grilled" }, { 2, "Grilled (second listing)" } }));
    EXPECT_EQ(episodes[1].air_date, "2009-03-08");
    // Index 2 is the first of the two entries numbered 2, so rating and still belong to "Grilled",
    // not to the second listing.
    EXPECT_EQ(episodes[2].rating, 8.7);
    EXPECT_EQ(episodes[2].still, "https://episodes.metahub.space/tt0903747/2/2/w780.jpg");
    const auto first = read_cinemeta_episodes((*loaded)->entry, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].overview, "Walter White starts cooking.");
    EXPECT_EQ(first[0].rating, std::nullopt);
    // An entry that is not an object gives an empty list instead of an error.
    EXPECT_TRUE(read_cinemeta_episodes(json::array(), 1).empty());
}

TEST_F(CinemetaDetails, AbsentEntriesAreRememberedAndStaleOnesServed)
{
    // Not on the service (404), and an answer without a usable entry: "null", no second request.
    auto missing = load_cinemeta_details(m_context, MetaKind::Movie, "tt0000001");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), meta_error("not_found", "Not found on Cinemeta"));
    m_cinemeta.server().route("/meta/movie/tt0000002.json", FakeReply::json(R"({"meta":{}})"));
    auto none = load_cinemeta_details(m_context, MetaKind::Movie, "tt0000002");
    // The result has two levels: the outer one says the load worked, the inner one is empty
    // because the answer held no usable entry.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The text null is a stored value and not a missing row, which is why the next load can be
    // answered without a request.
    EXPECT_EQ(m_lib.query_int(
                  "SELECT COUNT(*) FROM meta_cache WHERE key = 'cine:movie:tt0000002' AND value = 'null'"),
        1);
    ASSERT_TRUE(load_cinemeta_details(m_context, MetaKind::Movie, "tt0000002"));
    EXPECT_EQ(m_cinemeta.server().requests_for("/meta/movie/tt0000002.json").size(), 1u);

    // Ids are sent percent-encoded.
    ASSERT_FALSE(load_cinemeta_details(m_context, MetaKind::Series, "kitsu:5 a/b"));
    // Colon, space and slash are all encoded, so the id stays a single path segment. An unencoded
    // slash would change the path.
    EXPECT_EQ(m_cinemeta.server().requests().back().target, "/meta/series/kitsu%3A5%20a%2Fb.json");

    // Bad answers after the copy expired: the copy is kept and served.
    ASSERT_TRUE(load_cinemeta_details(m_context, MetaKind::Movie, "tt1606378"));
    // Eight days are 691,200,000 ms, past the week (604,800,000 ms) for which a copy is fresh, so
    // the loads below must ask the service again.
    m_lib.exec("UPDATE meta_cache SET fetched_at = fetched_at - 8 * 86400000");
    // The three replies are text that is not JSON, an empty body and a 500. The copy has to
    // survive each round, since the next one relies on it.
    for (const auto& reply :
        { FakeReply::json("<html>oops</html>"), FakeReply::json(""), FakeReply::json("{}", 500) }) {
        m_cinemeta.server().route("/meta/movie/tt1606378.json", reply);
        auto stale = load_cinemeta_details(m_context, MetaKind::Movie, "tt1606378");
        ASSERT_TRUE(stale && *stale);
        EXPECT_EQ((*stale)->details.title, "A Good Day to Die Hard");
    }

    // Wrong types everywhere: a record with only kind and sources, no crash.
    const json wrong
        = { { "id", 1 }, { "name", 5 }, { "runtime", 98 }, { "genres", 3 }, { "cast", { 1, nullptr } },
              { "imdbRating", 7.9 }, { "trailerStreams", "x" }, { "trailers", { { { "source", 1 } } } },
              { "videos", { 1 } }, { "released", false }, { "moviedb_id", -1 } };
    const auto odd = read_cinemeta_details(MetaKind::Movie, wrong);
    EXPECT_EQ(odd.title, std::nullopt);
    // Runtime and rating are read from text only, so the plausible numbers 98 and 7.9 give no
    // value.
    EXPECT_EQ(odd.runtime, std::nullopt);
    EXPECT_EQ(odd.imdb_rating, std::nullopt);
    EXPECT_TRUE(odd.genres.empty() && odd.cast.empty() && odd.trailers.empty());
    EXPECT_EQ(odd.ids.tmdb, std::nullopt);
    // The TMDB id follows the opposite rule: the number 1396 is taken, the same digits as text are
    // not.
    EXPECT_EQ(read_tmdb_id(json { { "id", 1396 } }), 1396u);
    EXPECT_EQ(read_tmdb_id(json { { "id", "1396" } }), std::nullopt);
}

// The whole first word has to be a number. "142 min" gives 142, while "2h 22min" and "142min" give
// nothing because their first word contains letters. Leading spaces are skipped and a sign is
// accepted.
TEST(CinemetaRuntime, FirstWordAsANumber)
{
    const std::pair<const char*, std::optional<std::int64_t>> cases[]
        = { { "142 min", 142 }, { "2h 22min", std::nullopt }, { "142min", std::nullopt }, { "  95 ", 95 },
              { "-5 min", -5 }, { "+7", 7 } };
    for (const auto& [text, minutes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_cinemeta_details(MetaKind::Movie, json { { "runtime", text } }).runtime, minutes);
    }
    // A rating of "0" counts as no rating.
    EXPECT_EQ(
        read_cinemeta_details(MetaKind::Movie, json { { "imdbRating", "0" } }).imdb_rating, std::nullopt);
    // Empty strings and entries that are not text are dropped, and the rest keep their order.
    EXPECT_EQ(
        read_cinemeta_details(MetaKind::Movie, json { { "director", json::array({ "A", "", "B", 3 }) } })
            .directors,
        (std::vector<std::string> { "A", "B" }));
}

} // namespace
} // namespace vexa::meta
