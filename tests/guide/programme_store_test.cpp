/*
 * Checks how batches of programmes are written during an import and how the guide stored before is
 * replaced. The order is the one of a real run: begin_guide_source starts a source,
 * flush_programmes writes its batches, and finish_guide_replacement clears the channels that got
 * nothing. They share one run context, which holds the ids to clear, the channels already replaced
 * or covered, the running total and the last error. The fixture gives that context a clock moved
 * by hand and records its progress calls. The last two tests call the lower store functions
 * directly, under a lock of their own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/db_test_support.h"
#include "data/library_database.h"
#include "guide/epg_source_store.h"
#include "guide/programme_store.h"
#include "test_support.h"

namespace vexa::guide {
namespace {

using namespace std::chrono_literals;
using test::exec;
using test::query_int;

// Every programme lasts 1000 ms. Channel and start identify a stored row, so tests give different
// starts unless they want one row to replace another.
ProgrammeRow programme(std::string tvg_id, std::int64_t start, std::string title = "Show")
{
    return { std::move(tvg_id), std::move(title), std::nullopt, start, start + 1000, std::nullopt };
}

class ProgrammeStore : public ::testing::Test {
protected:
    // The clock is set before a test starts a source, because the progress interval is measured
    // from that start. A progress event is recorded as playlist, source and total, such as
    // "1/auto_1/5".
    void SetUp() override
    {
        m_context.playlist_id = 1;
        m_context.writer = m_db.writer;
        m_context.monotonic_now = [this] { return m_clock; };
        m_context.progress = [this](
                                 std::int64_t playlist_id, const std::string& source_id, std::int64_t total) {
            m_events.push_back(std::to_string(playlist_id) + "/" + source_id + "/" + std::to_string(total));
        };
    }

    // Takes the writer's lock for itself; a test that already holds the lock passes it to
    // query_int instead.
    std::int64_t count(const std::string& sql)
    {
        return m_db.writer->with_lock([&](data::Connection& db) { return query_int(db, sql); });
    }
    void run(const std::string& sql)
    {
        m_db.writer->with_lock([&](data::Connection& db) { exec(db, sql); });
    }

    test::TempDir m_dir;
    data::LibraryDatabase m_db = data::open_library_database(m_dir.path()).value();
    std::chrono::steady_clock::time_point m_clock {};
    std::vector<std::string> m_events;
    GuideRunContext m_context;
};

TEST_F(ProgrammeStore, EachChannelLosesItsOldGuideOnlyWithItsFirstNewRows)
{
    run("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES "
        "('a', 'old', 1, 2), ('b', 'old', 1, 2), ('quiet', 'old', 1, 2), ('other', 'kept', 1, 2)");
    // "other" has a stored guide but is not on the list, so nothing in this run may touch it.
    m_context.tvg_ids_to_clear = { "a", "b", "quiet" };
    begin_guide_source(m_context, "auto_1");

    ASSERT_TRUE(flush_programmes(m_context, { programme("a", 100), programme("a", 2000) }));
    // Only "a" is replaced so far: an import ending here leaves the others their guide.
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id = 'a'"), 2);
    // The old rows of "b" and "quiet"; the one of "other" has the title "kept" and is not counted
    // here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE title = 'old'"), 2);

    // Later rows of a channel already replaced only add to it.
    run("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('a', 'late', 5, 6)");
    ASSERT_TRUE(flush_programmes(m_context, { programme("b", 100), programme("a", 4000) }));
    // Starts 100, 2000 and 4000 from the two batches and the row at 5 added by SQL. That row would
    // be gone if the second batch had cleared "a" again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id = 'a'"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id = 'b'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE title = 'old'"), 1);
    // Counts the rows of the two batches, two each, and not the one added by SQL.
    EXPECT_EQ(m_context.programme_total, 4);
    EXPECT_EQ(m_context.channels_with_guide, (std::unordered_set<std::string> { "a", "b" }));
    EXPECT_EQ(m_context.seen, (std::unordered_set<std::string> { "a", "b" }));

    // "quiet" is not in the document but belongs to the playlist: a finished import clears it.
    ASSERT_TRUE(finish_guide_replacement(m_context));
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE title = 'old'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id = 'other'"), 1);
}

TEST_F(ProgrammeStore, AnImportThatWroteNothingKeepsTheOldGuide)
{
    run("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('a', 'old', 1, 2)");
    m_context.tvg_ids_to_clear = { "a" };
    begin_guide_source(m_context, "auto_1");
    // An empty batch is a success and marks no channel as replaced. Finishing then leaves "a"
    // alone although it is on the list, so a guide that turned out empty does not wipe the stored
    // one.
    ASSERT_TRUE(flush_programmes(m_context, {}));
    ASSERT_TRUE(finish_guide_replacement(m_context));
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs"), 1);
}

TEST_F(ProgrammeStore, CoveredChannelsAreSkippedByLaterSources)
{
    run("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('a', 'old', 1, 2), "
        "('c', 'old', 1, 2)");
    m_context.tvg_ids_to_clear = { "a", "c" };
    // Stands for an earlier source that has already given "a" its guide in this run.
    m_context.channels_with_guide = { "a" };
    begin_guide_source(m_context, "user_5");

    // Nothing left after skipping: nothing written, nothing deleted.
    std::vector<ProgrammeRow> batch(2000, programme("a", 100));
    // All 2000 rows belong to the covered channel. Had "a" been cleared before the rows were
    // skipped, its old guide would be lost with nothing in its place.
    EXPECT_TRUE(flush_programmes(m_context, batch));
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs"), 2);
    EXPECT_TRUE(m_context.replaced.empty());

    // Of a mixed batch just the row of "c" is written: "a" keeps its old row, "c" loses its own,
    // and "a" does not count as seen from this source.
    ASSERT_TRUE(flush_programmes(m_context, { programme("a", 300), programme("c", 300) }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id = 'a'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id = 'c' AND title = 'Show'"), 1);
    EXPECT_EQ(m_context.seen, (std::unordered_set<std::string> { "c" }));
    EXPECT_TRUE(flush_programmes(m_context, {}));
}

TEST_F(ProgrammeStore, SameChannelAndStartReplacesAndStillCounts)
{
    begin_guide_source(m_context, "auto_1");
    ASSERT_TRUE(flush_programmes(m_context, { programme("a", 100, "first") }));
    ASSERT_TRUE(flush_programmes(m_context, { programme("a", 100, "second") }));
    // The total counts rows handed over, not rows in the table: the second row takes the place of
    // the first, so 2 were written and 1 remains.
    EXPECT_EQ(m_context.programme_total, 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE title = 'second'"), 1);
}

TEST_F(ProgrammeStore, FailedInsertLeavesNothingOfTheBatch)
{
    // The trigger makes SQLite refuse one chosen title, so a batch can fail after its first row
    // has gone in.
    run("CREATE TRIGGER refuse BEFORE INSERT ON epg_programs WHEN NEW.title = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    begin_guide_source(m_context, "auto_1");
    run("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('a', 'old', 1, 2)");
    // The first row has the same channel and start as the old one and would replace it, and the
    // second row fails. Clearing and inserting therefore have to be undone together for the old
    // row to survive.
    EXPECT_FALSE(flush_programmes(m_context, { programme("a", 1), programme("a", 2, "boom") }));
    EXPECT_EQ(m_context.error, "sqlite: refused");
    // Nor is the channel's old guide deleted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_programs WHERE title = 'old'"), 1);
    // The total is raised for a whole written batch, so a failed one adds nothing.
    EXPECT_EQ(m_context.programme_total, 0);

    // Starting the next source clears the error, so one failed source does not mark those after it
    // as failed.
    begin_guide_source(m_context, "user_2");
    EXPECT_FALSE(m_context.error.has_value());
}

TEST_F(ProgrammeStore, ProgressIsThrottled)
{
    begin_guide_source(m_context, "auto_1");
    struct Case {
        std::chrono::milliseconds advance;
        std::size_t events;
    };
    // The clock stands at 0, 700, 701, 801 and 1502 ms for the first five flushes. The report at
    // 701 restarts the interval; at 801 only 100 ms have passed since then, and at 1502 it is 801
    // ms, so the second report follows.
    const Case cases[] = {
        { 0ms, 0 }, { 700ms, 0 }, // exactly the interval: not yet
        { 1ms, 1 }, // 701 ms after the source started
        { 100ms, 1 }, { 701ms, 2 }, { -5000ms, 2 }, // a clock that went backwards counts as no time
    };
    std::int64_t start = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.advance.count());
        m_clock += c.advance;
        // Each flush adds one row with a new start, so the total equals the number of flushes so
        // far.
        ASSERT_TRUE(flush_programmes(m_context, { programme("a", start += 10) }));
        EXPECT_EQ(m_events.size(), c.events);
    }
    // The second report came with the fifth flush; the sixth, after the clock went back, gave
    // none.
    EXPECT_EQ(m_events.back(), "1/auto_1/5");
}

TEST_F(ProgrammeStore, DeletesLongIdListsInChunks)
{
    std::vector<std::string> ids;
    std::vector<ProgrammeRow> rows;
    for (int i = 0; i < 1200; ++i) {
        ids.push_back("ch" + std::to_string(i));
        rows.push_back(programme(ids.back(), 1));
    }
    // The lock is held to the end of the test, so the rows are counted through it and not with
    // count().
    auto lock = m_db.writer->lock();
    ASSERT_EQ(insert_programmes(lock, rows).value(), 1200);
    // One call has to remove the rows of all 1200 channels, however the list is split. Empty
    // lists, checked below, succeed and do nothing.
    ASSERT_TRUE(delete_channel_programmes(lock, ids).has_value());
    EXPECT_EQ(query_int(lock, "SELECT COUNT(*) FROM epg_programs"), 0);
    EXPECT_TRUE(delete_channel_programmes(lock, {}).has_value());
    EXPECT_EQ(insert_programmes(lock, {}).value(), 0);
}

TEST_F(ProgrammeStore, SourceStatusKeepsTheCountWhenNoneIsGiven)
{
    run("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U');"
        "INSERT INTO epg_sources (id, playlist_id, name, url, channels) VALUES ('auto_1', 1, 'Guide', "
        "'http://g', 40)");
    auto lock = m_db.writer->lock();
    // A failed sync has no channel count. The 40 from before stays, while the error and the time
    // of the attempt are stored.
    ASSERT_TRUE(update_epg_source_status(
        lock, "auto_1", std::string("Server error (500). Try again later."), std::nullopt)
                    .has_value());
    EXPECT_EQ(query_int(lock, "SELECT channels FROM epg_sources"), 40);
    EXPECT_EQ(query_int(lock, "SELECT last_error IS NOT NULL AND last_synced > 0 FROM epg_sources"), 1);

    // Success passes no error, which clears the stored one, and its count replaces the old. The
    // query checks both, as it finds the row only when last_error is NULL.
    ASSERT_TRUE(update_epg_source_status(lock, "auto_1", std::nullopt, 12).has_value());
    EXPECT_EQ(query_int(lock, "SELECT channels FROM epg_sources WHERE last_error IS NULL"), 12);
}

} // namespace
} // namespace vexa::guide
