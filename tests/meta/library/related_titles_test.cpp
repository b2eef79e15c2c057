/*
 * Runs the meta_library command and checks which library movies it returns for a list of related
 * titles. Each test fills the database through movie(), builds the call with related() and args(),
 * and compares item ids in answer order. The command looks titles up in a title index whose cache
 * outlives a single test, so the fixture clears it before adding rows. When a title has several
 * versions, the year decides first and the language after it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/library/related_titles.h"
#include "meta/titles/title_index.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using Ids = std::vector<std::int64_t>;

class RelatedTitles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests reuse playlist ids 1 and 2 with the same last_synced value. Without this call,
        // an index cached by an earlier test could answer for rows that no longer exist.
        clear_title_index_cache();
        m_lib.exec("INSERT INTO playlists (id, name, type, last_synced) VALUES (1, 'One', 'M3U', 1), "
                   "(2, 'Two', 'M3U', 1)");
    }
    // The name and genre are placed between single quotes without escaping, so they must not
    // contain one.
    void movie(std::int64_t id, const std::string& name, const std::string& genre = "Drama",
        std::int64_t playlist = 1)
    {
        m_lib.exec(fmt::format("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url, genre) "
                               "VALUES ({}, {}, 's{}', '{}', 'u', '{}')",
            id, playlist, id, name, genre));
    }
    // Writes all the keys, with null for what is not given; the last test covers entries where
    // keys are absent.
    static json related(const std::string& title, json year = nullptr, json original = nullptr)
    {
        return { { "title", title }, { "originalTitle", original }, { "year", year }, { "poster", nullptr },
            { "tmdb", nullptr }, { "imdb", nullptr } };
    }
    // The playlist is fixed at 1, which is how a movie in playlist 2 can serve as the one that
    // must not be found.
    json args(json list, std::string language = "en", json exclude = nullptr, json hidden = json::array())
    {
        return { { "kind", "movie" }, { "playlistId", 1 }, { "related", std::move(list) },
            { "exclude", exclude }, { "hidden", hidden }, { "language", language } };
    }
    // Keeps the order of the answer, so comparing with a list checks the order as well as the
    // choice.
    Ids ids(const json& answer)
    {
        Ids out;
        for (const auto& item : answer)
            out.push_back(item["id"]);
        return out;
    }

    test::CommandLibrary m_lib;
};

TEST_F(RelatedTitles, VersionsAreChosenByYearThenLanguage)
{
    movie(1, "FR - Inception");
    movie(2, "EN - Inception");
    movie(3, "Arrival (2009)");
    movie(4, "Arrival (2012)");
    movie(5, "Arrival (2010)");
    movie(6, "Cars", "Kids");
    movie(7, "Les Intouchables");
    movie(8, "Elsewhere", "Drama", 2); // another playlist
    struct Case {
        const char* what;
        json list;
        std::string language;
        Ids answer;
    };
    // Arrival exists for 2009, 2012 and 2010 as items 3, 4 and 5. Asking for 2010 picks 5,
    // although 3 is also within a year of it and comes first; with no year, 3 is taken. Inception
    // has no German version, so "de" falls back to the English item 2. Cars asked for twice
    // appears once, in its first place.
    const Case cases[] = {
        { "the page's language", { related("Inception") }, "fr", { 1 } },
        { "English before another language", { related("Inception") }, "de", { 2 } },
        { "an equal year wins; two years away never", { related("Arrival", 2010) }, "en", { 5 } },
        { "no year: the first version", { related("Arrival") }, "en", { 3 } },
        { "through the original title", { related("The Intouchables", 2011, "Les Intouchables") }, "en",
            { 7 } },
        { "each item once, where it came first", { related("Cars"), related("Inception"), related("Cars") },
            "en", { 6, 2 } },
        { "other playlists are not searched", { related("Elsewhere") }, "en", {} },
        { "nothing related", json::array(), "en", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ids(m_lib.ok("meta_library", args(c.list, c.language))), c.answer);
    }

    // The item on show and the hidden categories never come back.
    EXPECT_EQ(
        ids(m_lib.ok("meta_library", args({ related("Inception"), related("Cars") }, "fr", 1))), Ids { 6 });
    // Cars has the genre Kids and drops out with it. Arrival is asked for without a year, so its
    // first version, 3, is left.
    EXPECT_EQ(ids(m_lib.ok(
                  "meta_library", args({ related("Cars"), related("Arrival") }, "en", nullptr, { "Kids" }))),
        Ids { 3 });
}

TEST_F(RelatedTitles, AtMostTwentyFourItemsInTheListsOrder)
{
    json list = json::array();
    for (int i = 0; i < 30; ++i) {
        movie(100 + i, fmt::format("Film Number {}", i));
        // The list runs against the order of the ids: entry 0 is Film Number 29 with id 129. Entry
        // 23 is number 6 with id 106, and numbers 5 to 0 fall past the limit. An answer sorted by
        // id would start at 100 and fail.
        list.push_back(related(fmt::format("Film Number {}", 29 - i)));
    }
    const auto answer = m_lib.ok("meta_library", args(list));
    // Stops the test if the answer is shorter, since entry 23 is read below.
    ASSERT_EQ(answer.size(), 24u);
    EXPECT_EQ(answer[0]["id"], 129);
    EXPECT_EQ(answer[23]["id"], 106);
    EXPECT_EQ(answer[0]["name"], "Film Number 29");
}

TEST_F(RelatedTitles, AMalformedTitleRefusesTheCall)
{
    movie(1, "Heat");
    struct Case {
        json entry;
        const char* message;
    };
    // A year must be a whole number of at most 65535, so 70000 and 1995.5 get the same refusal. An
    // entry that is a bare string is refused too, even though it names a title in the library.
    const Case cases[] = {
        { { { "year", 1995 } }, "missing field `title`" },
        { { { "title", "Heat" }, { "year", 70000 } }, "expected u16" },
        { { { "title", "Heat" }, { "year", 1995.5 } }, "expected u16" },
        { { { "title", "Heat" }, { "tmdb", -1 } }, "expected u64" },
        { "Heat", "expected a Related object" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        const auto refusal = m_lib.fails("meta_library", args({ c.entry }));
        // The argument with its command and the reason are looked for separately, which leaves the
        // wording between them free.
        EXPECT_NE(refusal.find("invalid args `related` for command `meta_library`"), std::string::npos)
            << refusal;
        EXPECT_NE(refusal.find(c.message), std::string::npos) << refusal;
    }
    // Missing optional keys and unknown ones are fine.
    EXPECT_EQ(ids(m_lib.ok("meta_library", args({ { { "title", "Heat" }, { "rank", 1 } } }))), Ids { 1 });
}

} // namespace
} // namespace vexa::meta
