/*
 * Checks the queries that read programmes back for display: what is on now and next, a time
 * window, one channel's list and the coverage of a playlist, along with their JSON forms. Rows go
 * in through the writer, and each query runs on a separate read connection to the same database
 * file, so it sees what the writer has committed. The fixture's helpers reduce the answers to
 * titles, which keeps the expectations short. Most times are offsets from a fixed NOW, so the
 * boundary cases are exact to the millisecond.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/db_test_support.h"
#include "data/library_database.h"
#include "data/read_connection.h"
#include "guide/programme_queries.h"
#include "guide/programme_store.h"
#include "test_support.h"

namespace vexa::guide {
namespace {

using test::exec;

// Times are milliseconds since the Unix epoch, and HOUR is in the same unit.
constexpr std::int64_t NOW = 1'700'000'000'000;
constexpr std::int64_t HOUR = 3'600'000;

ProgrammeRow programme(std::string tvg_id, std::string title, std::int64_t start, std::int64_t end)
{
    return { std::move(tvg_id), std::move(title), std::nullopt, start, end, std::nullopt };
}

class ProgrammeQueries : public ::testing::Test {
protected:
    // The lock is released when the helper returns. A failed assertion here ends the helper, not
    // the test that called it.
    void insert(const std::vector<ProgrammeRow>& rows)
    {
        auto lock = m_db.writer->lock();
        ASSERT_TRUE(insert_programmes(lock, rows).has_value());
    }
    // Each call opens a new connection on the database file, so the tests do not read through the
    // writer's own connection.
    data::ReadConnection read() { return data::open_read_connection(m_db.db_path, *m_db.writer).value(); }

    // Titles of the now and next slots per tvg id ("-" for an empty slot).
    std::vector<std::string> now_next(const std::vector<std::string>& ids, std::int64_t now)
    {
        auto reader = read();
        auto entries = query_now_next(reader, ids, now);
        EXPECT_TRUE(entries.has_value());
        std::vector<std::string> out;
        // A failed query has been reported by the expectation above; the empty fallback then lets
        // the helper return without reading a missing value.
        for (const auto& [id, slots] : entries.value_or(decltype(entries)::value_type {}))
            out.push_back(id + ":" + (slots.now ? slots.now->title : "-") + "/"
                + (slots.next ? slots.next->title : "-"));
        return out;
    }

    std::vector<std::string> range(const std::vector<std::string>& ids, std::int64_t from, std::int64_t to)
    {
        auto reader = read();
        auto rows = query_programme_range(reader, ids, from, to);
        EXPECT_TRUE(rows.has_value());
        std::vector<std::string> titles;
        for (const auto& row : rows.value_or(std::vector<EpgProgram> {}))
            titles.push_back(row.title);
        return titles;
    }

    test::TempDir m_dir;
    data::LibraryDatabase m_db = data::open_library_database(m_dir.path()).value();
};

TEST_F(ProgrammeQueries, NowAndNextAtTheBoundaries)
{
    // The window for the next slot ends just before NOW + 12 hours: a start one millisecond
    // earlier is found, a start exactly there is not. In "overlap", the programme that loses the
    // now slot does not move to the next slot, since it has already started.
    insert({
        programme("ended", "ends-at-now", NOW - HOUR, NOW),
        programme("starts", "starts-at-now", NOW, NOW + HOUR),
        programme("starts", "after", NOW + HOUR, NOW + 2 * HOUR),
        programme("overlap", "early", NOW - 2 * HOUR, NOW + HOUR),
        programme("overlap", "late", NOW - HOUR, NOW + 2 * HOUR),
        programme("current", "only-now", NOW - HOUR, NOW + HOUR),
        programme("current", "too-far", NOW + 12 * HOUR, NOW + 13 * HOUR),
        programme("upcoming", "just-inside", NOW + 12 * HOUR - 1, NOW + 13 * HOUR),
        programme("upcoming", "later", NOW + 12 * HOUR + 10, NOW + 14 * HOUR),
        programme("far", "twelve-hours", NOW + 12 * HOUR, NOW + 13 * HOUR),
    });
    const std::vector<std::string> ids { "ended", "starts", "overlap", "current", "upcoming", "far", "none" };
    auto answer = now_next(ids, NOW);
    // Sorted so that the comparison does not depend on the order in which the ids come back.
    std::sort(answer.begin(), answer.end());
    // A programme ending exactly at now is neither; one starting exactly at now is "now"; of two
    // on air the earlier start wins; a next 12 hours or more away is left out; ids without any
    // programme in the window are absent.
    EXPECT_EQ(answer,
        (std::vector<std::string> { "current:only-now/-", "overlap:early/-", "starts:starts-at-now/after",
            "upcoming:-/just-inside" }));
    EXPECT_TRUE(now_next({}, NOW).empty());
}

TEST_F(ProgrammeQueries, RangeWindowIsOpenAtBothEnds)
{
    insert({
        programme("a", "before", NOW - 2 * HOUR, NOW),
        programme("a", "inside", NOW, NOW + HOUR),
        programme("a", "covers", NOW - HOUR, NOW + 3 * HOUR),
        programme("a", "after", NOW + 2 * HOUR, NOW + 3 * HOUR),
        programme("b", "b-inside", NOW + HOUR, NOW + 2 * HOUR),
    });
    struct Case {
        std::int64_t from;
        std::int64_t to;
        std::vector<std::string> titles;
    };
    // A programme is in the window when it ends after from and starts before to. In the first case
    // "before" ends at NOW and "after" starts at NOW + 2 hours, so both are out, while "covers"
    // reaches over both edges. The second window is one millisecond wide, just enough for "after"
    // to start before its end. Rows come by channel and then by start, so "covers" precedes
    // "inside".
    const Case cases[] = {
        { NOW, NOW + 2 * HOUR, { "covers", "inside", "b-inside" } }, // ends at from, starts at to: out
        { NOW + 2 * HOUR, NOW + 2 * HOUR + 1, { "covers", "after" } },
        { NOW + 4 * HOUR, NOW - 3 * HOUR, {} }, // from after to
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from - NOW);
        EXPECT_EQ(range({ "a", "b" }, c.from, c.to), c.titles);
    }

    auto reader = read();
    // The query for one channel keeps the same edges and order, without the rows of "b".
    auto one = query_channel_programmes(reader, "a", NOW, NOW + 2 * HOUR).value();
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].title, "covers");
    EXPECT_EQ(one[1].title, "inside");
}

TEST_F(ProgrammeQueries, LongIdListsAreQueriedInChunks)
{
    insert({ programme("x", "x-show", NOW - HOUR, NOW + HOUR), programme("y", "y-show", NOW, NOW + HOUR) });
    // 401 ids: "x" first and last, so it falls in both chunks.
    std::vector<std::string> ids { "x" };
    // One "x", 398 fillers, "y" and a second "x" make 401. The first statement takes 400 ids, up
    // to "y", and the last "x" goes alone into a second one.
    for (int i = 0; i < 398; ++i)
        ids.push_back("filler-" + std::to_string(i));
    ids.push_back("y");
    ids.push_back("x");
    // If the chunk size changes, this stops the test, which would otherwise no longer sit one id
    // past the limit.
    ASSERT_EQ(ids.size(), TVG_IDS_PER_STATEMENT + 1);

    // The range query appends the rows of each chunk, so an id repeated across chunks gives its
    // rows twice. The now and next answer is keyed by id and holds "x" once.
    EXPECT_EQ(
        range(ids, NOW - HOUR, NOW + HOUR), (std::vector<std::string> { "x-show", "y-show", "x-show" }));
    EXPECT_EQ(now_next(ids, NOW), (std::vector<std::string> { "x:x-show/-", "y:y-show/-" }));
}

TEST_F(ProgrammeQueries, CoverageCountsChannelsWithAGuideEndingAfterNow)
{
    // C has an empty tvg id and D has none; the programme stored below under an empty id must not
    // count for either. B is hidden but still counts.
    m_db.writer->with_lock([](data::Connection& db) {
        exec(db,
            "INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U'), (2, 'Empty', 'M3U');"
            "INSERT INTO channels (playlist_id, name, stream_url, tvg_id, is_hidden) VALUES "
            "(1, 'A', 'http://s/a', 'a', 0), (1, 'B', 'http://s/b', 'b', 1), (1, 'C', 'http://s/c', '', 0),"
            "(1, 'D', 'http://s/d', NULL, 0), (1, 'E', 'http://s/e', 'e', 0);"
            "INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES (1, 'epg_fill_gaps', "
            "'true', 0)");
    });
    insert({
        programme("a", "on", NOW - HOUR, NOW + HOUR),
        programme("b", "hidden-but-counted", NOW + HOUR, NOW + 2 * HOUR),
        programme("", "empty-id", NOW - HOUR, NOW + HOUR),
        programme("e", "ended-at-now", NOW - HOUR, NOW),
    });
    auto reader = read();
    // All five channels are counted, but A and B alone have a programme ending after NOW; the one
    // of E ends exactly at NOW. The second playlist has no channels and no stored preference,
    // which gives zeros and false.
    auto coverage = query_guide_coverage(reader, 1, NOW).value();
    EXPECT_EQ(serialize_guide_coverage(coverage).dump(), R"({"channels":5,"withGuide":2,"fillGaps":true})");
    auto empty = query_guide_coverage(reader, 2, NOW).value();
    EXPECT_EQ(serialize_guide_coverage(empty).dump(), R"({"channels":0,"withGuide":0,"fillGaps":false})");
}

TEST_F(ProgrammeQueries, JsonFormsKeepEveryKey)
{
    // Missing values must appear as null and not be left out, and the whole text is compared, so
    // the order of the keys is fixed as well.
    EpgProgram bare { 7, "a", "Title", std::nullopt, 1000, 2000, std::nullopt };
    EXPECT_EQ(serialize_programme(bare).dump(),
        R"({"id":7,"channelTvgId":"a","title":"Title","description":null,"startTime":1000,"endTime":2000,)"
        R"("category":null})");
    EXPECT_EQ(serialize_now_next({ std::nullopt, bare }).dump(),
        R"({"now":null,"next":)" + serialize_programme(bare).dump() + "}");
    EXPECT_EQ(serialize_programmes({}).dump(), "[]");
    EXPECT_EQ(serialize_now_next_map({}).dump(), "{}");
}

TEST_F(ProgrammeQueries, UnreadableRowFailsTheWholeQuery)
{
    m_db.writer->with_lock([](data::Connection& db) {
        // SQLite keeps 'later' as text in the number column and sorts text above any integer, so
        // the row passes the time filter and fails when its end is read. The good row before it
        // must not be returned as a partial answer.
        exec(db,
            "INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES "
            "('a', 'fine', 1, 5000000000000), ('a', 'broken', 2, 'later')");
    });
    auto reader = read();
    auto rows = query_channel_programmes(reader, "a", 0, 6'000'000'000'000);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().kind, data::AppErrorKind::Database);
}

} // namespace
} // namespace vexa::guide
