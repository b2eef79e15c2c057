/*
 * Runs the catalogue commands by name against a small SQLite library and checks the JSON they
 * return. The fixture seeds two playlists before each test, and its query helper adds playlist 1
 * to a query and reduces the answer to ids in the order received. Tables of cases use that helper
 * to check filters, sorting and paging together, while the counting commands must agree with the
 * lists. Other tests cover single items, genre totals, favourite changes with their notifications,
 * caseless search, and the exact text of argument errors.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/command_library.h"

namespace vexa::library {
namespace {

using namespace vexa::commands;
using namespace vexa::data;

using nlohmann::json;

// The given genres among 5000 others: far more than SQLite takes as separate conditions.
json many_genres(std::vector<std::string> genres)
{
    // The generated names match no seeded row, so a query hiding this long list must return the
    // same ids as one hiding only the given genres.
    for (int i = 0; i < 5000; ++i)
        genres.push_back("Unused " + std::to_string(i));
    return genres;
}

// Six movies and four series of playlist 1 (and one of each in playlist 2), chosen so that
// every filter and order separates them.
class CatalogueCommands : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the rows are inserted again every time and
    // the tests may change them freely.
    void SetUp() override
    {
        // Several rows exist as near misses. Movie 7 repeats movie 1 in playlist 2 and shows up if
        // the playlist filter is lost. Movie 5, "Axb story", would match a search for "a_b" if the
        // underscore acted as a LIKE wildcard. Movies 4 and 5 hold the two forms of no genre, NULL
        // and an empty string. Changing a value here can alter the expected ids in several tests.
        m_lib.exec(
            "INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U'), (2, 'Two', 'M3U');"
            "INSERT INTO vod (id, playlist_id, stream_id, name, genre, rating, release_date, stream_url, "
            "sort_order, added_at, is_favorite, last_watched) VALUES "
            "(1, 1, 's1', 'The Matrix', 'Action', '8.7', '1999-03-31', 'http://v/1', 3, 100, 1, NULL),"
            "(2, 1, 's2', 'matrix reloaded', 'Action', '7.2', '2003', 'http://v/2', 1, 300, 0, 500),"
            "(3, 1, 's3', 'Kids Film', 'Kids', NULL, NULL, 'http://v/3', 2, 200, 0, NULL),"
            "(4, 1, 's4', '10%_off', NULL, '8/10', '2021-05-01', 'http://v/4', 0, 200, 0, 900),"
            "(5, 1, 's5', 'Axb story', '', 'abc', '2021', 'http://v/5', 4, 50, 0, NULL),"
            "(6, 1, 's6', 'a_b story', 'Adult', '6', NULL, 'http://v/6', 5, 10, 0, NULL),"
            "(7, 2, 's7', 'The Matrix', 'Action', '8.7', NULL, 'http://v/7', 0, 10, 0, NULL);"
            "INSERT INTO series (id, playlist_id, series_id, name, genre, rating, episode_count, "
            "raw_episodes_json, added_at, last_watched) VALUES "
            "(1, 1, 'x1', 'Zeta', 'Drama', '9', 3, '{\"episodes\":[]}', 100, NULL),"
            "(2, 1, 'x2', 'alpha', 'Drama', '7', 1, NULL, 200, 50),"
            "(3, 1, 'x3', 'Beta', NULL, NULL, 0, NULL, 300, NULL),"
            "(4, 1, 'x4', 'Gamma', 'Comedy', '8', 2, NULL, 300, 70),"
            "(5, 2, 'x5', 'Zeta', 'Drama', '9', 3, NULL, 100, NULL)");
    }

    // Keeps the order of the answer, so comparing the result checks sorting as well as filtering.
    // The query is taken by value, so adding the playlist leaves the caller's case unchanged.
    std::vector<std::int64_t> ids(const std::string& command, json query)
    {
        query["playlistId"] = 1;
        std::vector<std::int64_t> out;
        for (const auto& item : m_lib.ok(command, { { "query", query } }))
            out.push_back(item["id"].get<std::int64_t>());
        return out;
    }

    test::CommandLibrary m_lib;
};

TEST_F(CatalogueCommands, MovieFiltersAndOrders)
{
    struct Case {
        std::string label;
        json query;
        std::vector<std::int64_t> ids;
    };
    // The default order follows sort_order: movie 4 has 0, movie 2 has 1, movie 3 has 2, giving 4,
    // 2, 3, 1, 5, 6. By rating, "8/10" counts as 8 and falls between 8.7 and 7.2, while "abc"
    // counts as 0 and still precedes NULL. By year, "2021-05-01" sorts above "2021" because the
    // text is longer, and the undated movies 6 and 3 follow in name order, not by their sort_order
    // of 5 and 2.
    const Case cases[] = {
        { "defaults", json::object(), { 4, 2, 3, 1, 5, 6 } },
        { "genre", { { "genre", "Action" } }, { 2, 1 } },
        { "genre null", { { "genre", nullptr } }, { 4, 2, 3, 1, 5, 6 } },
        { "no genre: NULL or empty", { { "genre", "" } }, { 4, 5 } },
        { "watched only, newest first", { { "watchedOnly", true } }, { 4, 2 } },
        { "watched only keeps another sort", { { "watchedOnly", true }, { "sort", "name" } }, { 4, 2 } },
        { "favourites", { { "favoritesOnly", true } }, { 1 } },
        { "search ASCII case", { { "search", " MATRIX " } }, { 2, 1 } },
        { "search percent and underscore", { { "search", "10%_off" } }, { 4 } },
        { "underscore is literal", { { "search", "a_b" } }, { 6 } },
        { "blank search", { { "search", "  " } }, { 4, 2, 3, 1, 5, 6 } },
        { "hidden genres", { { "hiddenGenres", { "Kids", "Adult" } } }, { 4, 2, 1, 5 } },
        { "thousands of hidden genres", { { "hiddenGenres", many_genres({ "Kids", "Adult" }) } }, { 4, 2, 1, 5 } },
        { "hiding the empty genre keeps NULL", { { "hiddenGenres", { "" } } }, { 4, 2, 3, 1, 6 } },
        { "name", { { "sort", "name" } }, { 4, 6, 5, 3, 2, 1 } },
        { "recently added", { { "sort", "recently-added" } }, { 2, 4, 3, 1, 5, 6 } },
        { "rating: leading number, text as 0, NULL last", { { "sort", "rating" } }, { 1, 4, 2, 6, 5, 3 } },
        { "year: text descending, undated last", { { "sort", "year" } }, { 4, 5, 2, 1, 6, 3 } },
        { "recently watched", { { "sort", { { "recently-watched", nullptr } } }, { "watchedOnly", true } },
            { 4, 2 } },
        { "page", { { "offset", 1 }, { "limit", 2 } }, { 2, 3 } },
        { "limit 0 and offset -1 take the defaults", { { "limit", 0 }, { "offset", -1 } },
            { 4, 2, 3, 1, 5, 6 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ids("vod_query", c.query), c.ids);
        json counted = c.query;
        counted["playlistId"] = 1;
        // A count covers the whole filtered set, so it equals the list length only where no page
        // is cut out. Cases that give an offset are left out of this comparison.
        if (!counted.contains("offset")) {
            EXPECT_EQ(m_lib.ok("vod_count_q", { { "query", counted } }), c.ids.size());
        }
    }
}

TEST_F(CatalogueCommands, SeriesDifferWhereTheyHaveNoReleaseDate)
{
    struct Case {
        std::string label;
        json query;
        std::vector<std::int64_t> ids;
    };
    // Sorting by year falls back to the name without regard to case: alpha, Beta, Gamma, Zeta,
    // which is 2, 3, 4, 1. A case-sensitive order would put alpha last.
    const Case cases[] = {
        { "defaults by insertion", json::object(), { 1, 2, 3, 4 } },
        { "year is by name", { { "sort", "year" } }, { 2, 3, 4, 1 } },
        { "watched only", { { "watchedOnly", true } }, { 4, 2 } },
        { "genre", { { "genre", "Drama" } }, { 1, 2 } },
        { "rating", { { "sort", "rating" } }, { 1, 4, 2, 3 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ids("series_query", c.query), c.ids);
    }
    // The limit of 1 does not reduce the count: all four series of the playlist are still counted.
    EXPECT_EQ(m_lib.ok("series_count_q", { { "query", { { "playlistId", 1 }, { "limit", 1 } } } }), 4);

    // Lists leave out the stored episode list; one series carries it.
    auto list = m_lib.ok("series_query", { { "query", { { "playlistId", 1 } } } });
    EXPECT_FALSE(list[0].contains("rawEpisodesJson"));
    // The episode list comes back as the stored text, a JSON string, not as a parsed object.
    EXPECT_EQ(m_lib.ok("series_get", { { "id", 1 } })["rawEpisodesJson"], "{\"episodes\":[]}");
    // An unknown id is a successful call with a null result, not an error.
    EXPECT_EQ(m_lib.ok("series_get", { { "id", 99 } }), nullptr);
    EXPECT_EQ(m_lib.ok("vod_get", { { "id", 4 } })["name"], "10%_off");
    EXPECT_EQ(m_lib.ok("vod_get", { { "id", 99 } }), nullptr);
}

TEST_F(CatalogueCommands, GenresCountNullAndEmptyTogether)
{
    // Comparing the raw text also fixes the key order, name before count, which comparing parsed
    // objects would ignore. Kids precedes Adult although both count 1, so ties are not
    // alphabetical; their movies have sort_order 2 and 5.
    EXPECT_EQ(m_lib.call("vod_genres", { { "playlistId", 1 } }).json_text,
        R"([{"name":"","count":2},{"name":"Action","count":2},{"name":"Kids","count":1},)"
        R"({"name":"Adult","count":1}])");
    EXPECT_EQ(m_lib.call("series_genres", { { "playlistId", 1 } }).json_text,
        R"([{"name":"Drama","count":2},{"name":"","count":1},{"name":"Comedy","count":1}])");
    // A playlist that has no rows gives an empty array, not null or an error.
    EXPECT_EQ(m_lib.ok("vod_genres", { { "playlistId", 9 } }), json::array());

    // The provider's category order, when stored, comes first.
    m_lib.exec("INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES "
               "(1, 'vod_server_order', '[\"Kids\",\"Action\"]', 0)");
    // Kids has one movie against two for Action, so only the stored order can put it first. The
    // same command ran earlier in this test, so the new row must take effect without a restart.
    EXPECT_EQ(m_lib.ok("vod_genres", { { "playlistId", 1 } })[0]["name"], "Kids");
}

TEST_F(CatalogueCommands, FavouritesAreStoredAndSignalled)
{
    EXPECT_EQ(m_lib.ok("vod_set_favorite", { { "id", 3 }, { "favorite", true } }), nullptr);
    EXPECT_EQ(m_lib.ok("series_set_favorite", { { "id", 2 }, { "favorite", true } }), nullptr);
    EXPECT_EQ(m_lib.ok("vod_set_favorite", { { "id", 1 }, { "favorite", false } }), nullptr);
    EXPECT_EQ(m_lib.ok("vod_set_favorite", { { "id", 99 }, { "favorite", true } }), nullptr);
    // Movie 1 was seeded as a favourite and has just been cleared, so only movie 3 remains.
    EXPECT_EQ(ids("vod_query", { { "favoritesOnly", true } }), (std::vector<std::int64_t> { 3 }));
    EXPECT_EQ(ids("series_query", { { "favoritesOnly", true } }), (std::vector<std::int64_t> { 2 }));
    // One notification is expected for each of the four set calls, including the one for the
    // unknown id 99. The two queries in between add none.
    EXPECT_EQ(m_lib.notified(), (std::vector<int> { 2, 2, 2, 2 }));
}

// Every list search (movies, series, channels, their counts, and the global search, which asks
// the same commands) ignores case in every script, as it does for ASCII letters.
TEST_F(CatalogueCommands, SearchesIgnoreCaseInEveryScript)
{
    // Movie 24 and channel 5 would match the Russian searches but belong to playlist 2, so they
    // must stay out of both lists and counts.
    m_lib.exec(
        "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES "
        "(20, 1, 's20', 'Россия 1 HD', 'http://v/20'), (21, 1, 's21', 'ΑΘΗΝΑ', 'http://v/21'),"
        "(22, 1, 's22', 'Straße', 'http://v/22'), (23, 1, 's23', 'ÉCOLE', 'http://v/23'),"
        "(24, 2, 's24', 'россия', 'http://v/24');"
        "INSERT INTO series (id, playlist_id, series_id, name) VALUES "
        "(20, 1, 'x20', 'Վարդան'), (21, 1, 'x21', 'ÇAĞ');"
        "INSERT INTO channels (id, playlist_id, name, stream_url) VALUES "
        "(1, 1, 'Первый канал', 'http://c/1'), (2, 1, 'РОССИЯ 24', 'http://c/2'),"
        "(3, 1, 'Россия К', 'http://c/3'), (4, 1, 'NEWS', 'http://c/4'), (5, 2, 'Россия 1', 'http://c/5')");
    struct Case {
        std::string command;
        std::string search;
        std::vector<std::int64_t> ids;
    };
    // "STRASSE" finding "Straße" needs full case folding, where ß becomes ss; changing letters one
    // for one would miss it.
    const Case cases[] = {
        { "vod_query", "россия", { 20 } },
        { "vod_query", "РОССИЯ", { 20 } },
        { "vod_query", "αθηνα", { 21 } },
        { "vod_query", "STRASSE", { 22 } },
        { "vod_query", "école", { 23 } },
        { "vod_query", "matrix", { 2, 1 } },
        { "series_query", "վարդան", { 20 } },
        { "series_query", "çağ", { 21 } },
        { "channels_query", "росси", { 2, 3 } },
        { "channels_query", "ПЕРВЫЙ", { 1 } },
        { "channels_query", "news", { 4 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.search);
        auto found = ids(c.command, { { "search", c.search } });
        // Only the set of matches matters here. These rows are inserted without a sort order, so
        // both sides are sorted before comparing.
        std::sort(found.begin(), found.end());
        auto expected = c.ids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
    const json counted = { { "playlistId", 1 }, { "search", "росси" } };
    EXPECT_EQ(m_lib.ok("channels_count_q", { { "query", counted } }), 2);
    EXPECT_EQ(m_lib.ok("vod_count_q", { { "query", counted } }), 1);
}

TEST_F(CatalogueCommands, QueryErrorsNameTheArgument)
{
    struct Case {
        json query;
        std::string text;
    };
    // These queries go to the command directly because the fixture's helper would supply the
    // missing playlistId. A null limit is refused, although a null genre is accepted as no filter,
    // and sort names are case-sensitive.
    const Case cases[] = {
        { { { "sort", "name" } }, "missing field `playlistId`" },
        { { { "playlistId", 1 }, { "limit", nullptr } },
            "invalid type: null, expected a 64-bit signed integer" },
        { { { "playlistId", 1 }, { "sort", "Name" } },
            "unknown variant `Name`, expected one of `default`, `name`, `recently-added`, `rating`, `year`, "
            "`recently-watched`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.dump());
        EXPECT_EQ(m_lib.fails("vod_query", { { "query", c.query } }),
            "invalid args `query` for command `vod_query`: " + c.text);
    }
}

} // namespace
} // namespace vexa::library
