/*
 * Checks how a query for library items becomes SQL, from both ends. The first test pins the WHERE
 * text and its parameters, the second the reading of queries from JSON with their defaults and
 * error texts. The fixture at the end runs built filters on a real table, to show that the text
 * and the folding function select the right rows.
 */
#include "commands/call.h"
#include <gtest/gtest.h>

#include "library/item_filter.h"
#include "data/sql_params.h"
#include "data/store_fixture.h"

namespace vexa::library {
namespace {

using namespace vexa::commands;
using namespace vexa::data;

using Params = std::vector<SqlParam>;

// Parameters are numbered in the order their conditions are added, with the playlist as ?1.
// Favourites and watched need none, so in the "everything" case the genre is ?2, the search ?3 and
// the hidden genres ?4, all of them in one JSON array.
TEST(ItemFilter, BuildsTheWhereTextAndItsParameters)
{
    struct Case {
        std::string name;
        // Unset means no genre condition, while an empty text asks for rows without a genre.
        std::optional<std::string> genre;
        bool favorites, watched;
        std::optional<std::string> search;
        std::vector<std::string> hidden;
        std::string where;
        Params params;
    };
    const Case cases[] = {
        { "playlist only", {}, false, false, {}, {}, " WHERE playlist_id = ?1", { std::int64_t { 7 } } },
        { "everything", "Action", true, true, " war ", { "Kids", "Adult" },
            " WHERE playlist_id = ?1 AND genre = ?2 AND last_watched IS NOT NULL AND is_favorite = 1 AND "
            "fold_case_contains(name, ?3) AND (genre IS NULL OR genre NOT IN (SELECT value FROM "
            "json_each(?4)))",
            { std::int64_t { 7 }, "Action", "war", R"(["Kids","Adult"])" } },
        { "the search text is folded once, here", {}, false, false, " Ünï_Код ", {},
            " WHERE playlist_id = ?1 AND fold_case_contains(name, ?2)", { std::int64_t { 7 }, "ünï_код" } },
        { "empty genre selects the rows without one", "", false, false, {}, {},
            " WHERE playlist_id = ?1 AND (genre IS NULL OR genre = '')", { std::int64_t { 7 } } },
        { "blank search adds nothing, so the next number stays", {}, false, false, " \t\u3000", { "" },
            " WHERE playlist_id = ?1 AND (genre IS NULL OR genre NOT IN (SELECT value FROM json_each(?2)))",
            { std::int64_t { 7 }, R"([""])" } },
        { "genre of blanks is matched as sent", "  ", false, false, {}, {},
            " WHERE playlist_id = ?1 AND genre = ?2", { std::int64_t { 7 }, "  " } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = build_item_filter(7, c.genre, c.favorites, c.watched, c.search, c.hidden);
        EXPECT_EQ(filter.where, c.where);
        // The order counts as much as the values, since each position is the number used in the
        // text.
        EXPECT_EQ(filter.params, c.params);
    }
}

// Optional texts accept null and unknown keys are ignored, but limit and favoritesOnly refuse
// null. The sort may be a name or a map with that name as its single key and null as its value.
// The large playlistId is one above the 64-bit signed maximum.
TEST(ItemFilter, ReadsQueries)
{
    struct Case {
        std::string json;
        bool ok;
        // Only a part of the message, looked for when reading fails; successful cases leave it
        // empty.
        std::string error_part;
    };
    const Case cases[] = {
        { R"({"playlistId":3})", true, "" },
        { R"({"playlistId":3,"genre":null,"search":null,"sort":{"name":null},"x":{"deep":[1]}})", true, "" },
        { R"({})", false, "missing field `playlistId`" },
        { R"({"playlistId":3,"limit":null})", false, "invalid type: null" },
        { R"({"playlistId":3,"offset":1.5})", false, "invalid type" },
        { R"({"playlistId":9223372036854775808})", false, "invalid value" },
        { R"({"playlistId":3,"sort":"Name"})", false, "unknown variant `Name`" },
        { R"({"playlistId":3,"sort":"recently_added"})", false, "unknown variant" },
        { R"({"playlistId":3,"sort":{"name":1}})", false, "expected unit variant" },
        { R"({"playlistId":3,"sort":{}})", false, "map with a single key" },
        { R"({"playlistId":3,"sort":5})", false, "expected string or map" },
        { R"({"playlistId":3,"hiddenGenres":["a",1]})", false, "invalid type: integer 1" },
        { R"({"playlistId":3,"favoritesOnly":null})", false, "invalid type: null" },
        { R"("3")", false, "invalid type" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = deserialize_vod_query(nlohmann::json::parse(c.json));
        EXPECT_EQ(read.has_value(), c.ok) << (read ? "" : read.error());
        if (!read)
            EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
    // The series query is read with only its required field, to pin the defaults: no special sort,
    // offset 0, 200 rows.
    auto defaults = deserialize_series_query(nlohmann::json::parse(R"({"playlistId":3})")).value();
    EXPECT_EQ(defaults.sort, ItemSort::Default);
    EXPECT_EQ(defaults.offset, 0);
    EXPECT_EQ(defaults.limit, 200);
    EXPECT_EQ(deserialize_vod_query(nlohmann::json::parse(R"({"playlistId":3,"sort":{"name":null}})"))->sort,
        ItemSort::Name);
}

class ItemFilterOnSqlite : public test::StoreTest {
protected:
    // Puts the built WHERE text behind a SELECT on the movies and binds its parameters. Ordering
    // by id returns the names in insertion order, which the expected lists rely on.
    std::vector<std::string> names(const ItemQuery& query)
    {
        auto filter = build_item_filter(query);
        auto read = reader();
        auto statement
            = Statement::prepare(read, "SELECT name FROM vod" + filter.where + " ORDER BY id").value();
        EXPECT_TRUE(bind_params(statement, filter.params).has_value());
        std::vector<std::string> out;
        while (statement.step().value() == Step::Row)
            out.push_back(statement.text(0));
        return out;
    }
};

TEST_F(ItemFilterOnSqlite, MatchesSearchTextLiterally)
{
    auto playlist = add_playlist();
    auto other = add_playlist("Other", "http://example.test/other.m3u");
    // Near twins show up any wildcard matching: with LIKE, "a_b" would also find "axb", and "%"
    // would find every title.
    const std::vector<std::string> titles = { "10%_off sale", "10 percent off", "a_b", "axb", "back\\slash",
        "backslash", "The Matrix", "ÉCOLE", "école" };
    for (const auto& title : titles)
        add_vod(playlist, title);
    // Fits the search "a_b" but lies in the other playlist, so it must not turn up.
    add_vod(other, "a_b elsewhere");
    // Of the first playlist's titles this marks a_b and axb. The Matrix gets an empty genre below,
    // and the other six keep NULL.
    insert("UPDATE vod SET genre='Action' WHERE name LIKE 'a%'");
    insert("UPDATE vod SET genre='' WHERE name='The Matrix'");

    struct Case {
        std::string search;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "10%_off", { "10%_off sale" } },
        { "a_b", { "a_b" } },
        { "back\\", { "back\\slash" } },
        { "MATRIX", { "The Matrix" } },
        { "école", { "ÉCOLE", "école" } }, // case folds in every script
        { "%", { "10%_off sale" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        ItemQuery query;
        query.playlist_id = playlist;
        query.search = c.search;
        EXPECT_EQ(names(query), c.expected);
    }

    // Hiding the empty genre hides The Matrix but not the rows with NULL: 9 titles less 3 leave 6.
    ItemQuery hide_action;
    hide_action.playlist_id = playlist;
    hide_action.hidden_genres = { "Action", "" };
    EXPECT_EQ(
        names(hide_action).size(), titles.size() - 3); // a_b, axb and The Matrix hidden; NULL genres stay
    // Asking for the empty genre does take in NULL, so only a_b and axb drop out and 7 remain.
    ItemQuery no_genre;
    no_genre.playlist_id = playlist;
    no_genre.genre = "";
    EXPECT_EQ(names(no_genre).size(), titles.size() - 2); // NULL and empty genres together
}

} // namespace
} // namespace vexa::library
