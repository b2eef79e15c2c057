/*
 * Holds the stored per-group channel counts to what counting the channels table gives. One test
 * writes channels by hand, recounts the summary and compares its group list and filtered counts
 * with the SQL they stand in for. The other runs a series of edits, bringing the summary up to
 * date in the same transaction as the channels and comparing after each commit. Its steps build on
 * the rows that earlier ones left, so their order matters.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/channel_summary_store.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "fakes/channel_summary_check.h"
#include "store_fixture.h"

namespace vexa::data {
namespace {

class ChannelSummary : public test::StoreTest {
protected:
    // The base fixture is constructed before this member, so add_playlist can be called here
    // already.
    std::int64_t m_playlist = add_playlist();

    // A channel written by hand, its summary left to the test.
    void add_row(
        const std::string& url, const std::string& group_sql, std::int64_t sort_order, int hidden = 0)
    {
        // group_sql is placed in the statement as SQL: callers pass NULL bare and a name with its
        // own quotes.
        insert(
            "INSERT INTO channels (playlist_id, name, stream_url, group_name, sort_order, is_hidden) VALUES ("
            + std::to_string(m_playlist) + ", 'n', '" + url + "', " + group_sql + ", "
            + std::to_string(sort_order) + ", " + std::to_string(hidden) + ")");
    }
};

// The statements the summary stands in for, as Live TV and the health counts ran them.
const char* const GROUP_LIST
    = "SELECT COALESCE(group_name, '') AS g, COUNT(*) AS n, MIN(sort_order) AS first "
      "FROM channels INDEXED BY idx_channels_group_sort WHERE playlist_id=?1 AND "
      "is_hidden=0 GROUP BY group_name ORDER BY first, g";

TEST_F(ChannelSummary, AnswersWhatCountingTheChannelsAnswers)
{
    // The NULL group and "" tie on their first sort order, as do News and Kids; Hidden holds
    // hidden channels only and Mixed both.
    add_row("u1", "NULL", 3);
    add_row("u2", "''", 3);
    add_row("u3", "''", 9);
    add_row("u4", "'News'", 1);
    add_row("u5", "'Kids'", 1);
    add_row("u6", "'Kids'", 2);
    add_row("u7", "'Hidden'", 0, 1);
    add_row("u8", "'Mixed'", 0, 1);
    add_row("u9", "'Mixed'", 7);
    add_row("u10", "NULL", 8, 1);
    {
        // The rows above were written past the summary, so it has to be counted before anything
        // reads it.
        auto held = writer();
        ASSERT_TRUE(recount_channel_summary(held, m_playlist).has_value());
    }
    auto read = reader();

    // By hand, Kids with 2 and News with 1 tie on sort order 1 and go by name. The NULL group with
    // 1 and "" with 2 follow at 3, then Mixed with 1 at 7. Hidden has no visible channel and is
    // left out.
    auto expected = Statement::prepare(read, GROUP_LIST).value();
    ASSERT_TRUE(expected.bind(1, m_playlist).has_value());
    EXPECT_EQ(read_visible_channel_groups(read, m_playlist).value(), read_name_list(expected).value());

    struct Case {
        std::string where; // after "FROM channels", over the group alone
        std::vector<SqlParam> params;
    };
    const std::string playlist = " WHERE playlist_id = ?1";
    // The IS NULL test keeps the NULL group, for which NOT IN alone would give NULL and drop the
    // rows. With the list [""] the two channels of "" go, which leaves 8 of 10, or 5 without the
    // three hidden ones. Mixed gives 2 and 1.
    const Case cases[] = {
        { playlist, { m_playlist } },
        { playlist + " AND (group_name IS NULL OR group_name = '')", { m_playlist } },
        { playlist + " AND group_name = ?2", { m_playlist, std::string("Mixed") } },
        { playlist + " AND group_name = ?2", { m_playlist, std::string("Gone") } },
        { playlist + " AND (group_name IS NULL OR group_name NOT IN (SELECT value FROM json_each(?2)))",
            { m_playlist, std::string(R"([""])") } },
        { playlist + " AND (group_name IS NULL OR group_name NOT IN (SELECT value FROM json_each(?2)))",
            { m_playlist, std::string(R"(["Kids","Mixed","Nope"])") } },
        { playlist + " AND group_name = ?2", { std::int64_t { 4242 }, std::string("Kids") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(count_channels_in_groups(read, c.where, c.params, HiddenChannels::Included).value(),
            query_int64_with_params(read, "SELECT COUNT(*) FROM channels" + c.where, c.params).value());
        // The summary takes the choice as an argument, while the reference query has to add the
        // condition on is_hidden to the same WHERE text.
        EXPECT_EQ(count_channels_in_groups(read, c.where, c.params, HiddenChannels::Excluded).value(),
            query_int64_with_params(
                read, "SELECT COUNT(*) FROM channels" + c.where + " AND is_hidden = 0", c.params)
                .value());
    }
}

TEST_F(ChannelSummary, ChangesKeepItEqualToACountOfTheChannels)
{
    struct Step {
        const char* what;
        // Run in order within the step's transaction, before the summary is touched.
        std::vector<std::string> sql;
        // Tells the summary what the SQL did; null has the step recount the whole playlist.
        std::function<void(ChannelSummaryChanges&)> changes;
    };
    ASSERT_EQ(m_playlist, 1); // the statements below name it
    using Place = ChannelPlace;
    // A place is the group, the sort order and whether the channel is hidden, which is false when
    // left out. An empty {} as the group means the NULL group, which is kept apart from "".
    const Place news10 { "News", 10, false };
    const std::vector<Step> steps = {
        { "a first load",
            { "INSERT INTO channels (playlist_id, name, stream_url, group_name, sort_order) VALUES "
              "(1, 'n', 'a', 'News', 10), (1, 'n', 'b', 'News', 11), (1, 'n', 'c', 'News', 12), "
              "(1, 'n', 'd', NULL, 1), (1, 'n', 'e', '', 1), (1, 'n', 'f', NULL, 20)" },
            [&](ChannelSummaryChanges& c) {
                for (const Place& p : { news10, Place { "News", 11 }, Place { "News", 12 }, Place { {}, 1 },
                         Place { "", 1 }, Place { {}, 20 } })
                    c.add(p);
            } },
        { "the first of a group moves to another",
            { "UPDATE channels SET group_name = 'Kids' WHERE stream_url = 'a'" },
            [&](ChannelSummaryChanges& c) {
                // News loses the channel that gave its first sort order, so the first has to rise
                // from 10 to 11, a value that the removed place does not tell.
                c.remove(news10);
                c.add({ "Kids", 10 });
            } },
        { "a later one moves within its group, another comes before the first",
            { "UPDATE channels SET sort_order = 30 WHERE stream_url = 'c'",
                "INSERT INTO channels (playlist_id, name, stream_url, group_name, sort_order) VALUES "
                "(1, 'n', 'g', 'News', 5)" },
            [&](ChannelSummaryChanges& c) {
                // Moving 12 to 30 leaves the first of News at 11; the new channel at 5 then lowers
                // it.
                c.remove({ "News", 12 });
                c.add({ "News", 30 });
                c.add({ "News", 5 });
            } },
        { "a hidden channel moves from the NULL group to \"\"",
            { "UPDATE channels SET is_hidden = 1 WHERE stream_url = 'f'" }, nullptr },
        { "", { "UPDATE channels SET group_name = '' WHERE stream_url = 'f'" },
            [&](ChannelSummaryChanges& c) {
                // Both places are marked hidden, so the channel moves between the totals while the
                // visible counts and first sort orders stay as they were.
                c.remove({ {}, 20, true });
                c.add({ "", 20, true });
            } },
        { "a group empties", { "DELETE FROM channels WHERE stream_url = 'a'" },
            [&](ChannelSummaryChanges& c) {
                // This was the only channel of Kids, so the group has to lose its row and not stay
                // with a count of zero. The last check of the test looks for that.
                c.remove({ "Kids", 10 });
            } },
        { "a change whose place is not known",
            { "UPDATE channels SET group_name = 'Film', sort_order = 2 WHERE stream_url = 'b'" },
            [&](ChannelSummaryChanges& c) { c.recount_all(); } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        auto held = writer();
        // The channels and their summary are committed together, so no reader can see one without
        // the other.
        auto transaction = Transaction::begin(held.connection()).value();
        for (const std::string& sql : step.sql)
            test::exec(transaction, sql);
        if (step.changes) {
            ChannelSummaryChanges changes;
            step.changes(changes);
            ASSERT_TRUE(changes.apply(transaction, m_playlist).has_value());
        } else {
            ASSERT_TRUE(recount_channel_summary(transaction, m_playlist).has_value());
        }
        ASSERT_TRUE(transaction.commit().has_value());
        test::expect_summary_matches_channels(held);
    }
    auto held = writer();
    EXPECT_EQ(
        test::query_int(held, "SELECT COUNT(*) FROM channel_group_counts WHERE group_name = 'Kids'"), 0);
}

} // namespace
} // namespace vexa::data
