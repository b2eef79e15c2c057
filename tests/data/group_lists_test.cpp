/*
 * Checks the lists of channel groups and of movie and series genres with their counts, and how a
 * stored provider order rearranges them. Rows go in through the fixture, the order is stored as a
 * JSON array of names in a playlist preference, and the lists are read after that. Order text that
 * cannot be used leaves the list in its own order and is no error.
 */
#include <gtest/gtest.h>

#include "data/group_lists.h"
#include "data/prefs_store.h"
#include "store_fixture.h"

namespace vexa::data {
namespace {

// Drops the counts for the checks that are about the sequence alone.
std::vector<std::string> names_of(const std::vector<GroupCount>& groups)
{
    std::vector<std::string> out;
    for (const auto& group : groups)
        out.push_back(group.name);
    return out;
}

class GroupLists : public test::StoreTest {
protected:
    // The key decides which list is arranged, and the value is stored as given, so that text which
    // is not JSON can be tried too.
    void set_order(std::int64_t playlist, const std::string& key, const std::string& value)
    {
        auto held = writer();
        ASSERT_TRUE(playlist_pref_set(held, playlist, key, value).has_value());
    }
};

TEST_F(GroupLists, ChannelGroupsInStatementOrderThenTheProvidersOrder)
{
    auto playlist = add_playlist();
    add_channel(playlist, "n1", "u1", ", group_name, sort_order", ", 'News', 1");
    add_channel(playlist, "k1", "u2", ", group_name, sort_order", ", 'Kids', 2");
    add_channel(playlist, "s1", "u3", ", group_name, sort_order", ", 'Sports', 3");
    add_channel(playlist, "n2", "u4", ", group_name, sort_order", ", 'News', 4");
    add_channel(playlist, "h1", "u5", ", group_name, sort_order, is_hidden", ", 'Hidden', 0, 1");
    add_channel(playlist, "x1", "u6", ", sort_order", ", 5");
    add_channel(playlist, "x2", "u7", ", group_name, sort_order", ", '', 6");

    auto read = reader();
    auto groups = list_channel_groups(read, playlist).value();
    // Hidden holds a single hidden channel and is left out. The others follow their lowest sort
    // order: News 1, Kids 2, Sports 3. The NULL group at 5 and "" at 6 stay two entries, though
    // both carry an empty name.
    EXPECT_EQ(groups,
        (std::vector<GroupCount> { { "News", 2 }, { "Kids", 1 }, { "Sports", 1 }, { "", 1 }, { "", 1 } }));

    struct Case {
        std::string order;
        std::vector<std::string> expected;
    };
    // Listed names come first and the rest keep their sequence. A repeated name counts at its last
    // place, so Kids, Sports, Kids puts Sports ahead. Names match by exact case, "" moves both
    // unnamed groups, and unknown names are ignored. An array of numbers, an object, bare text or
    // trailing text changes nothing.
    const Case cases[] = {
        { R"(["Sports","News"])", { "Sports", "News", "Kids", "", "" } },
        { R"(["Kids","Sports","Kids"])", { "Sports", "Kids", "News", "", "" } },
        { R"(["", "news", "Gone"])", { "", "", "News", "Kids", "Sports" } },
        { R"([1,2])", { "News", "Kids", "Sports", "", "" } },
        { R"({"a":"b"})", { "News", "Kids", "Sports", "", "" } },
        { "Sports", { "News", "Kids", "Sports", "", "" } },
        { R"(["Sports"] x)", { "News", "Kids", "Sports", "", "" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        set_order(playlist, "live_server_order", c.order);
        auto again = reader();
        EXPECT_EQ(names_of(list_channel_groups(again, playlist).value()), c.expected);
    }
    EXPECT_EQ(serialize_groups({ { "A", 2 }, { "", 0 } }).dump(),
        R"([{"name":"A","count":2},{"name":"","count":0}])");
}

TEST_F(GroupLists, GenresCountNullAndEmptyTogether)
{
    auto playlist = add_playlist();
    add_vod(playlist, "a", ", genre, sort_order", ", 'Drama', 2");
    add_vod(playlist, "b", ", sort_order", ", 1");
    add_vod(playlist, "c", ", genre, sort_order", ", '', 3");
    add_series(playlist, "s1", ", genre", ", 'Crime'");
    add_series(playlist, "s2", ", genre", ", 'Comedy'");
    set_order(playlist, "series_server_order", R"(["Comedy"])");
    auto read = reader();
    // Unlike channel groups, a missing genre and an empty one make a single entry: movies b and c
    // give the count of 2.
    EXPECT_EQ(
        list_vod_genres(read, playlist).value(), (std::vector<GroupCount> { { "", 2 }, { "Drama", 1 } }));
    EXPECT_EQ(names_of(list_series_genres(read, playlist).value()),
        (std::vector<std::string> { "Comedy", "Crime" }));
    EXPECT_TRUE(list_vod_genres(read, 999).value().empty());
}

} // namespace
} // namespace vexa::data
