/*
 * Tests watch history in two parts. The first reads watch kinds and updates from JSON and compares
 * either the value or a piece of the error text. The second works on a library database: it lists
 * entries, queues deletions for sync and clears the history. Queueing and deleting are separate
 * calls, and the queueing has to come first, while the rows it reports are still there.
 */
#include <gtest/gtest.h>

#include "data/watch_history_store.h"
#include "store_fixture.h"
#include "sync/sync_hooks.h"

namespace vexa::data {
namespace {

TEST(WatchRecords, ReadsKinds)
{
    // A case with a kind must be accepted; without one, the error has to contain error_part.
    struct Case {
        std::string json;
        std::optional<WatchKind> kind;
        std::string error_part;
    };
    // A kind comes as a string or as a map whose single key is the kind and whose value is null.
    // Case counts: "series" is refused.
    const Case cases[] = {
        { R"("SERIES")", WatchKind::Series, "" },
        { R"({"SERIES":null})", WatchKind::Series, "" },
        { R"("series")", std::nullopt, "unknown variant `series`, expected one of `LIVE`, `VOD`, `SERIES`" },
        { R"({"SERIES":1})", std::nullopt, "invalid type" },
        { R"({})", std::nullopt, "map with a single key" },
        { R"({"LIVE":null,"VOD":null})", std::nullopt, "map with a single key" },
        { "1", std::nullopt, "string or map" },
        { "null", std::nullopt, "string or map" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = deserialize_watch_kind(nlohmann::json::parse(c.json));
        if (c.kind) {
            EXPECT_EQ(read.value(), *c.kind);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
        }
    }
}

TEST(WatchRecords, ReadsUpdates)
{
    // Expected from both the object and the array form, which must read to the same value.
    const WatchUpdate movie { WatchKind::Vod, std::nullopt, 5 };
    struct Case {
        std::string json;
        std::optional<WatchUpdate> update;
        std::string error_part;
    };
    // The array form goes by position, with vodId third. It has seven places, of which progress
    // and duration at the end may be left out: five elements pass, four are too few and eight too
    // many. In the object form progressMs may be absent but not null. 18446744073709551615 is 2^64
    // - 1, beyond a signed 64-bit id.
    const Case cases[] = {
        { R"({"type":"VOD","vodId":5})", movie, "" },
        { R"(["VOD",null,5,null,null])", movie, "" },
        { R"({"type":"SERIES","seriesId":2,"episodeId":"e","progressMs":7,"durationMs":9})",
            WatchUpdate { WatchKind::Series, std::nullopt, std::nullopt, 2, "e", 7, 9 }, "" },
        { R"({"type":"VOD","vodId":5,"progressMs":1.5})", std::nullopt, "invalid type" },
        { R"({"vodId":5})", std::nullopt, "missing field `type`" },
        { R"({"type":"VOD","vodId":18446744073709551615})", std::nullopt, "invalid value" },
        { R"({"type":"VOD","progressMs":null})", std::nullopt, "invalid type: null" },
        { R"(["VOD",null,5,null])", std::nullopt,
            "invalid length 4, expected struct WatchUpdate with 7 elements" },
        { R"(["VOD",null,5,null,null,1,2,3])", std::nullopt,
            "invalid length 8, expected fewer elements in array" },
        { R"("VOD")", std::nullopt, "expected struct WatchUpdate" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = deserialize_watch_update(nlohmann::json::parse(c.json));
        if (c.update) {
            EXPECT_EQ(read.value(), *c.update);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
        }
    }
}

// The helpers here work on a connection the test already holds, whereas the fixture's insert and
// count take the writer lock themselves.
class WatchHistoryStore : public test::StoreTest {
protected:
    static void exec_delete(Connection& db) { test::exec(db, "DELETE FROM watch_history"); }
    static void exec(Connection& db, const std::string& sql) { test::exec(db, sql); }
    static void add_history_locked(Connection& db, std::int64_t movie)
    {
        test::exec(db,
            "INSERT INTO watch_history (vod_id, watched_at, type) VALUES (" + std::to_string(movie)
                + ", 1, 'VOD')");
    }
};

TEST_F(WatchHistoryStore, ReadsEntriesNewestFirst)
{
    // Inserted out of time order: ids 1 to 4 get the times 300, 100, 200 and 50. Newest first is
    // then 1, 3, 2, 4, which differs from the order of ids.
    add_history("VOD", "vod_id", 3, "NULL", 300);
    add_history("live", "channel_id", 1, "NULL", 100);
    add_history("SERIES", "series_id", 2, "'e9'", 200);
    add_history("Series", "channel_id", 4, "NULL", 50);

    auto read = reader();
    // A limit of -1 gives all four rows; further down, 0 gives none.
    auto all = query_watch_recent(read, std::nullopt, -1).value();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].watched_at, 300);
    EXPECT_EQ(all[1].type, WatchKind::Series);
    EXPECT_EQ(all[2].type, WatchKind::Live); // "live" in another case reads as LIVE
    // This row was stored as 'Series' with a channel id. The text isn't exactly SERIES, so it
    // reads as LIVE too.
    EXPECT_EQ(all[3].type, WatchKind::Live);
    EXPECT_EQ(serialize_watch_entry(all[1]).dump(),
        R"({"id":3,"channelId":null,"vodId":null,"seriesId":2,"episodeId":"e9","watchedAt":200,)"
        R"("progressMs":0,"durationMs":0,"type":"SERIES"})");
    EXPECT_TRUE(query_watch_recent(read, std::nullopt, 0).value().empty());
    auto movies = query_watch_recent(read, WatchKind::Vod, 10).value();
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(movies[0].vod_id, 3);

    // SQLite keeps 'late' as text even in an integer column. One such row makes the whole query
    // fail; it isn't skipped.
    insert("INSERT INTO watch_history (channel_id, watched_at, type) VALUES (1, 'late', 'LIVE')");
    auto again = reader();
    EXPECT_FALSE(query_watch_recent(again, std::nullopt, -1).has_value());
}

TEST_F(WatchHistoryStore, ReportsDeletionsBeforeTheCallerDeletes)
{
    auto playlist = add_playlist();
    auto channel = add_channel(playlist, "C", "http://c");
    auto movie = add_vod(playlist, "M");
    add_history("LIVE", "channel_id", channel);
    add_history("VOD", "vod_id", movie);
    add_history("VOD", "vod_id", 12345); // its movie is gone: reported, but nothing is queued
    {
        // The block gives the lock back before count(), which takes it again.
        auto held = writer();
        // The empty clause selects all three history rows. Two of them still have their channel or
        // movie, hence two queued payloads.
        sync::queue_watch_deletions(held, "", {});
        EXPECT_EQ(
            test::query_int(held, "SELECT COUNT(*) FROM sync_outbox WHERE payload='{\"__deleted\":true}'"),
            2);
        // Queueing leaves the history rows in place; removing them is up to the caller.
        exec_delete(held);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM watch_history"), 0);

    {
        auto held = writer();
        // Empties the queue so that the next count shows just what the filtered call adds.
        exec(held, "DELETE FROM sync_outbox");
        add_history_locked(held, movie);
        // Bound to ?1 in the clause. The one history row left is a VOD row, so a filter on LIVE
        // queues nothing.
        const SqlParam kind[] = { std::string("LIVE") };
        sync::queue_watch_deletions(held, "WHERE type=?1", kind);
        EXPECT_EQ(test::query_int(held, "SELECT COUNT(*) FROM sync_outbox"), 0);
        sync::queue_watch_deletions(held, "WHERE no_such_column=1", {}); // swallowed
        // Clearing LIVE must leave the VOD row, hence a count of 1; without a kind, everything
        // goes.
        ASSERT_TRUE(watch_clear_all(held, WatchKind::Live).has_value());
        EXPECT_EQ(test::query_int(held, "SELECT COUNT(*) FROM watch_history"), 1);
        ASSERT_TRUE(watch_clear_all(held, std::nullopt).has_value());
        EXPECT_EQ(test::query_int(held, "SELECT COUNT(*) FROM watch_history"), 0);
    }
}

} // namespace
} // namespace vexa::data
