/*
 * Checks the genre lists returned by the meta_genres command and the reader that filters TMDB's
 * raw list. The fixture writes the fake's origin and token into the settings table before a
 * command runs, and the config passed with the call picks the source. Cinemeta lists come back
 * without a request or a cache row. TMDB lists are requested and cached per kind and locale, and
 * an expired copy covers a server error but not a rejected key.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "fakes/fake_tmdb.h"
#include "meta/sources/genre_lists.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

// The command as the page calls it, with the services pointed at the fake through settings.
class GenreCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        setting("tmdb_api_origin", m_tmdb.origin());
        setting("default_tmdb_token", test::FakeTmdb::TOKEN);
    }

    // Values are stored as JSON text, so a string is saved with its double quotes. Key and value
    // go into the SQL as they are, so neither may contain a single quote.
    void setting(const std::string& key, const std::string& value)
    {
        m_lib.exec(
            fmt::format("INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES('{}', '{}', 0)", key,
                json(value).dump()));
    }

    // Exactly one source is switched on. The null tmdbKey leaves the default token from SetUp in
    // use.
    json config(bool tmdb, const std::string& language = "en")
    {
        return { { "tmdb", tmdb }, { "cinemeta", !tmdb }, { "tmdbKey", nullptr }, { "language", language } };
    }

    test::CommandLibrary m_lib;
    test::FakeTmdb m_tmdb;
};

TEST_F(GenreCommand, CinemetaListsAreFixed)
{
    // An empty config gives the Cinemeta list too.
    const auto series = m_lib.ok("meta_genres", { { "config", json::object() }, { "kind", "series" } });
    ASSERT_EQ(series.size(), 22u);
    EXPECT_EQ(series[0], (json { { "id", "Action" }, { "name", "Action" } }));
    EXPECT_EQ(series[21]["id"], "Game-Show");
    EXPECT_EQ(m_lib.ok("meta_genres", { { "config", config(false) }, { "kind", "movie" } }).size(), 19u);
    EXPECT_TRUE(m_tmdb.server().requests().empty());
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache"), 0);
}

TEST_F(GenreCommand, TmdbListsInTheUsersLanguage)
{
    const auto movie = m_lib.ok("meta_genres", { { "config", config(true) }, { "kind", "movie" } });
    const json recorded = test::FakeTmdb::fixture("genre_movie_list.json")["genres"];
    ASSERT_EQ(movie.size(), recorded.size());
    // TMDB sends ids as integers and the command returns them as text: 28 becomes "28".
    EXPECT_EQ(movie[0],
        (json { { "id", std::to_string(recorded[0]["id"].get<int>()) }, { "name", recorded[0]["name"] } }));
    // The raw text is compared because a parsed nlohmann::json object sorts its keys and would
    // hide the written order. The eight characters show that the id comes first and opens as a
    // string.
    EXPECT_EQ(m_lib.call("meta_genres", { { "config", config(true) }, { "kind", "series" } })
                  .json_text.substr(0, 8),
        R"([{"id":")");
    m_lib.ok("meta_genres", { { "config", config(true, "fr") }, { "kind", "movie" } });
    const auto sent = m_tmdb.server().requests_for("/3/genre/movie/list");
    ASSERT_EQ(sent.size(), 2u); // English once (then cached), French once
    EXPECT_EQ(sent[1].param("language"), "fr-FR");
    // The kind "series" is stored under "tv", and each key carries the full locale, so lists in
    // different languages do not overwrite each other.
    EXPECT_EQ(
        m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key IN "
                        "('tmdb:genres:movie:en-US', 'tmdb:genres:tv:en-US', 'tmdb:genres:movie:fr-FR')"),
        3);
}

TEST_F(GenreCommand, FailuresRejectWithCodeAndMessage)
{
    // Ten days old, and the service down: the old list.
    m_lib.exec(fmt::format("INSERT INTO meta_cache VALUES('tmdb:genres:movie:en-US', '{}', {})",
        R"({"genres":[{"id":28,"name":"Action"}]})", 1));
    // The copy is stamped one millisecond after the Unix epoch, so it has expired and the command
    // must ask the service first. Only the 500 makes it fall back.
    m_tmdb.server().route("/3/genre/movie/list", FakeReply::json("{}", 500));
    EXPECT_EQ(m_lib.ok("meta_genres", { { "config", config(true) }, { "kind", "movie" } }),
        json::parse(R"([{"id":"28","name":"Action"}])"));
    // The key rejected: the call rejects although the old list exists.
    m_tmdb.server().route("/3/genre/movie/list", FakeReply::json("{}", 401));
    const auto rejected = m_lib.call("meta_genres", { { "config", config(true) }, { "kind", "movie" } });
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(rejected.json_text, R"({"code":"tmdb_auth","message":"TMDB did not accept the API key"})");
    // No copy at all: the service's error.
    m_tmdb.server().route("/3/genre/tv/list", FakeReply::json("{}", 404));
    const auto missing = m_lib.call("meta_genres", { { "config", config(true) }, { "kind", "series" } });
    EXPECT_EQ(missing.json_text, R"({"code":"not_found","message":"Not found on TMDB"})");
}

// An entry needs a positive integer id and a name that is not empty after trimming. Of the seven
// entries, only 28 and 80 meet both.
TEST(GenreList, KeepsUsableEntriesOnly)
{
    const json genres = json::parse(
        R"([{"id":28,"name":" Action "},{"id":"28","name":"Text id"},{"id":-1,"name":"Negative"},)"
        R"({"id":12,"name":""},{"id":18},7,{"id":80,"name":"Crime"}])");
    EXPECT_EQ(read_genre_list(genres), (std::vector<GenreItem> { { "28", "Action" }, { "80", "Crime" } }));
    EXPECT_TRUE(read_genre_list(json::object()).empty());
}

} // namespace
} // namespace vexa::meta
