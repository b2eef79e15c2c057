/*
 * Finds the other versions of a movie or series within its playlist, such as the same film in
 * another language. Tests insert rows as SQL, then versions() calls title_variants_blocking and
 * reduces the answer to ids; the last test goes through the commands instead. Titles come from an
 * index that is built once per load of a playlist, so the rows of a kind must be in place before
 * its first lookup, while match records can change between lookups.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/library/title_variants.h"
#include "meta/titles/title_index.h"

namespace vexa::meta {
namespace {

using nlohmann::json;

class TitleVariants : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The index cache outlives a test, and each test's new database uses the same playlist
        // ids. Without this, an index left by an earlier test could answer for rows that no longer
        // exist.
        clear_title_index_cache();
        m_lib.exec("INSERT INTO playlists (id, name, type, last_synced) VALUES (1, 'One', 'M3U', 1), "
                   "(2, 'Two', 'M3U', 1)");
    }
    // The name is put into the SQL text unescaped, so it must not contain a single quote.
    void movie(std::int64_t id, const std::string& name, const std::string& extra = "")
    {
        // extra: "genre", "tmdb" and "release_date" values as SQL, e.g. "'Kids', '603', NULL".
        m_lib.exec(fmt::format("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url, genre, tmdb, "
                               "release_date) VALUES ({}, 1, 's{}', '{}', 'u', {})",
            id, id, name, extra.empty() ? "NULL, NULL, NULL" : extra));
    }
    void match(std::int64_t id, const std::string& record)
    {
        // REPLACE lets a test overwrite the record of the same movie later on.
        m_lib.exec(fmt::format("INSERT OR REPLACE INTO meta_cache VALUES ('match:movie:{}', '{}', 0)", id, record));
    }
    std::vector<std::int64_t> versions(std::int64_t id, std::vector<std::string> hidden = {})
    {
        auto answer = title_variants_blocking(m_lib.app_state(), MetaKind::Movie, id, hidden);
        EXPECT_TRUE(answer) << answer.error().message;
        std::vector<std::int64_t> ids;
        for (const auto& variant : answer.value_or(std::vector<TitleVariant> {}))
            ids.push_back(variant.id);
        return ids;
    }

    test::CommandLibrary m_lib;
};

using Ids = std::vector<std::int64_t>;

TEST_F(TitleVariants, SameTitleVersionsAgreeOnWhatIsKnown)
{
    // The index is built once per load of the playlist: every row first.
    movie(1, "Lonely");
    movie(10, "EN - Heat (2010)");
    movie(11, "[FR] Heat 2011 1080p");
    movie(12, "DE: Heat (2012)");
    movie(13, "Heat", "NULL, NULL, NULL");
    movie(20, "Dune", "NULL, '438631', NULL");
    movie(21, "Dune", "NULL, '841', NULL");
    movie(22, "Dune", "NULL, NULL, NULL");
    // 2010 agrees with 2011 and with no year; 2012 is two years away.
    EXPECT_EQ(versions(10), (Ids { 10, 11, 13 }));
    // Sorted by id whatever the item: 12 sees 11 and 13, the item in its place.
    EXPECT_EQ(versions(12), (Ids { 11, 12, 13 }));

    // A title without other versions still lists itself, so the answer is never empty for an
    // existing item.
    EXPECT_EQ(versions(1), Ids { 1 });
    EXPECT_EQ(versions(20), (Ids { 20, 22 })); // different tmdb: not versions; one missing: versions
}

TEST_F(TitleVariants, SameTmdbIsAVersionWhateverTheName)
{
    // An equal tmdb id outweighs both name and year: 30 and 31 are ten years apart, which would
    // part them if only the title matched.
    movie(30, "Les Misérables", "NULL, '82695', '2012-12-25'");
    movie(31, "Miserables, The", "NULL, '82695', '2002-01-01'");
    movie(32, "Other", "NULL, '82695', NULL");
    m_lib.exec("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url, tmdb) VALUES "
               "(33, 2, 'x', 'Les Misérables', 'u', '82695')"); // another playlist
    EXPECT_EQ(versions(31), (Ids { 30, 31, 32 }));
}

TEST_F(TitleVariants, HiddenCategoriesKeepOthersOutButNeverTheItem)
{
    movie(40, "Cars", "'Kids', NULL, NULL");
    movie(41, "FR - Cars", "'Kids', NULL, NULL");
    // Categories are compared with case, so hiding "Kids" leaves "kids" visible.
    movie(42, "Cars", "'kids', NULL, NULL");
    movie(43, "Autos", "'Kids', '920', NULL");
    movie(44, "Cars", "NULL, '920', NULL");
    EXPECT_EQ(versions(44, { "Kids" }), (Ids { 42, 44 })); // 40, 41 (same title) and 43 (same tmdb) hidden
    // The item asked for stays although its own category is hidden. 41 and 43 are in that category
    // too and are left out.
    EXPECT_EQ(versions(40, { "Kids" }), (Ids { 40, 42, 44 }));
}

TEST_F(TitleVariants, StoredMatchesMustAgree)
{
    movie(50, "Solaris");
    movie(51, "Solaris");
    movie(52, "Solaris");
    // The rows have no tmdb value of their own, so only the stored matches can part them. If the
    // match of 52 counted despite being off, its 2103 would clash with 593 and 52 would be missing
    // from the first list.
    match(50, R"({"tmdb":593,"imdb":null,"manual":false,"off":false})");
    match(51, R"({"tmdb":2103,"imdb":null,"manual":true,"off":false})");
    match(52, R"({"tmdb":2103,"imdb":"tt1","manual":false,"off":true})"); // off: ignored
    EXPECT_EQ(versions(50), (Ids { 50, 52 }));
    EXPECT_EQ(versions(51), (Ids { 51, 52 }));
    // An unreadable record counts as none. (A new row needs a new load to be indexed.)
    match(50, "not json");
    // With no usable record, 50 no longer contradicts 2103. The change shows at once, so match
    // records are read on each lookup and aren't part of the index.
    EXPECT_EQ(versions(51), (Ids { 50, 51, 52 }));
}

TEST_F(TitleVariants, TheCommandsAnswerThePageForm)
{
    m_lib.exec("INSERT INTO series (id, playlist_id, series_id, name, genre, cover_url, rating, episode_count, "
               "is_favorite, last_watched) VALUES (60, 1, 'a', '|EN| Dark', 'Drama', 'http://c', '8.5', 26, 1, 77),"
               "(61, 1, 'b', 'DE - Dark', NULL, NULL, NULL, 10, 0, NULL)");
    // Item 61 is asked for, but the list is sorted by id and starts with 60. The tag is taken from
    // the name, which is itself returned whole.
    const auto answer = m_lib.call("title_variants", { { "kind", "series" }, { "id", 61 }, { "hidden", json::array() } });
    EXPECT_EQ(answer.json_text,
        R"([{"id":60,"name":"|EN| Dark","tag":"EN","category":"Drama","coverUrl":"http://c","year":null,)"
        R"("rating":"8.5","episodeCount":26,"isFavorite":true,"lastWatched":77},)"
        R"({"id":61,"name":"DE - Dark","tag":"DE","category":null,"coverUrl":null,"year":null,"rating":null,)"
        R"("episodeCount":10,"isFavorite":false,"lastWatched":null}])");

    // Only series have been looked up so far, so the movies of this playlist aren't indexed yet
    // and the new row is found.
    movie(62, "Heat", "NULL, NULL, '1995-12-15'");
    const auto one = m_lib.ok("title_variants", { { "kind", "movie" }, { "id", 62 }, { "hidden", json::array() } });
    // The name has no year, so it comes from the release date.
    EXPECT_EQ(one[0]["year"], 1995);
    EXPECT_EQ(one[0]["episodeCount"], nullptr);

    // The id is looked up in the table of the kind sent.
    const auto wrong = m_lib.call("title_variants", { { "kind", "movie" }, { "id", 60 }, { "hidden", json::array() } });
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.json_text, R"({"code":"db","message":"Query returned no rows"})");

    // Warming takes a playlist instead of an item and answers null, as it has no list to give
    // back.
    EXPECT_EQ(m_lib.ok("title_variants_warm", { { "kind", "series" }, { "playlistId", 1 }, { "hidden", { "x" } } }),
        nullptr);
    EXPECT_EQ(m_lib.fails("title_variants_warm", { { "kind", "series" }, { "hidden", json::array() } }),
        "invalid args `playlistId` for command `title_variants_warm`: command title_variants_warm missing "
        "required key playlistId");
}

} // namespace
} // namespace vexa::meta
