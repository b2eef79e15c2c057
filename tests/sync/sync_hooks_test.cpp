/*
 * Exercises the hooks that turn local changes into rows of the sync_outbox table. A test calls a
 * hook with the writer it holds, then reads the table back and compares the kind, the item key and
 * the compact JSON payload. The cases cover what is refused, held back, suppressed or rewritten as
 * a reference on the way. The last test leaves the outbox and checks how watch_history itself
 * matches an existing row.
 */
#include "data/playlist_store.h"
#include "data/store_fixture.h"
#include "data/watch_history_store.h"
#include "diagnostics/log.h"
#include "sync/sync_hooks.h"
#include "sync/sync_records.h"
#include "util/digest.h"
#include "util/unix_time.h"

#include <gtest/gtest.h>
#include <thread>

namespace vexa::sync {
namespace {

using test::exec;
using test::query_int;

class SyncHooks : public test::StoreTest {
protected:
    // Gives the queued payload as raw text, or nullopt when no row matches, so a test can tell a
    // missing row from one with empty values. It takes the writer itself, and the tests close the
    // block with their own writer before they call it.
    std::optional<std::string> outbox_payload(const std::string& kind, const std::string& key)
    {
        auto held = writer();
        auto statement
            = data::Statement::prepare(held, "SELECT payload FROM sync_outbox WHERE kind=?1 AND item_key=?2")
                  .value();
        EXPECT_TRUE(statement.bind(1, kind).has_value());
        EXPECT_TRUE(statement.bind(2, key).has_value());
        if (statement.step().value() != data::Step::Row)
            return std::nullopt;
        return statement.text(0);
    }
    std::int64_t outbox_rows() { return count("SELECT COUNT(*) FROM sync_outbox"); }
    // The lookup gives a result that holds an optional, hence the two unwrappings before the
    // identity is unwrapped as well. It therefore suits only an existing playlist that has an
    // identity, which the demo playlist has not.
    std::string identity(std::int64_t playlist)
    {
        auto held = writer();
        return playlist_sync_identity(data::get_playlist(held, playlist).value().value()).value();
    }
};

// A payload whose compact text is exactly `size` bytes.
nlohmann::json payload_of_size(std::size_t size)
{
    // The object with an empty string dumps to 8 bytes, so a size of 8192 needs 8184 letters. The
    // letter x is never escaped in JSON, which keeps one character equal to one byte. The size
    // must be at least 8, because the subtraction is unsigned.
    const std::size_t overhead = nlohmann::json { { "v", "" } }.dump().size();
    return nlohmann::json { { "v", std::string(size - overhead, 'x') } };
}

TEST_F(SyncHooks, OutboxKeepsTheServiceLimits)
{
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    // Logging is set up again only after the variable is unset, because the test reads its
    // messages from the log file at the end.
    diagnostics::reinit_logging_for_testing();
    struct Case {
        std::size_t key_bytes;
        std::size_t payload_bytes;
        bool queued;
    };
    // Both limits are inclusive: 8192 payload bytes and 256 key bytes are still queued, and one
    // byte more of either is refused. Each row breaks at most one limit, so a failure shows which
    // check is wrong.
    const Case cases[] = {
        { 10, 8192, true },
        { 10, 8193, false },
        { 256, 100, true },
        { 257, 100, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key_bytes << " " << c.payload_bytes);
        const std::string key(c.key_bytes, 'k');
        auto held = writer();
        // An earlier, small version of the item is queued first: an oversize one must remove it.
        outbox_put(held, "ORDER", key, nlohmann::json { { "v", 1 } });
        outbox_put(held, "ORDER", key, payload_of_size(c.payload_bytes));
        auto statement
            = data::Statement::prepare(held, "SELECT length(payload) FROM sync_outbox WHERE item_key=?1")
                  .value();
        ASSERT_TRUE(statement.bind(1, key).has_value());
        const bool present = statement.step().value() == data::Step::Row;
        EXPECT_EQ(present, c.queued);
        if (present) {
            // The length also tells which version is stored: the small one queued first is only 7
            // bytes long. SQLite counts characters here, which equals bytes because the payload is
            // plain ASCII.
            EXPECT_EQ(static_cast<std::size_t>(statement.int64(0)), c.payload_bytes);
        }
    }
    const auto log = test::read_file(m_xdg.log_dir() / "vexa.log");
    EXPECT_NE(
        log.find("sync: not sending " + std::string(10, 'k') + " (8193 bytes; the panel takes at most 8192)"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("sync: not sending " + std::string(257, 'k')), std::string::npos);
    diagnostics::reinit_logging_for_testing();
}

TEST_F(SyncHooks, WatchProgressReachesTheOutboxAtMostOnceAMinute)
{
    auto playlist = add_playlist();
    auto movie = add_vod(playlist, "Film", ", cover_url", ", 'http://img/f.jpg'");
    // The key has to equal the one the hook builds for this film. Otherwise the row inserted below
    // would not count as its earlier record, and the hook would add a second row instead of
    // replacing or keeping the first.
    const auto key
        = "wh:" + identity(playlist) + ":vod:" + util::short_digest_hex("http://example.test/movie/Film.mp4");
    data::WatchUpdate update { data::WatchKind::Vod, std::nullopt, movie, std::nullopt, std::nullopt, 100,
        1000 };

    struct Case {
        std::int64_t queued_ms_ago; // age of the record already queued
        Force force;
        bool replaced;
    };
    // A record younger than 60 seconds holds back the next one unless the call is forced. The age
    // goes on growing while the test runs, so 59'000 leaves a slow machine one second before the
    // result would flip.
    const Case cases[] = {
        { 30'000, Force::No, false },
        { 59'000, Force::No, false },
        { 60'000, Force::No, true },
        { 1'000, Force::Yes, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queued_ms_ago);
        auto held = writer();
        // Emptying the table first leaves one row per case, which is why the query below needs no
        // condition.
        exec(held, "DELETE FROM sync_outbox");
        const auto queued_at = util::now_unix_ms() - c.queued_ms_ago;
        exec(held,
            "INSERT INTO sync_outbox (kind, item_key, payload, updated_at) VALUES ('WATCH', '" + key
                + "', '{\"old\":true}', " + std::to_string(queued_at) + ")");
        hook_watch_recorded(held, update, c.force);
        auto statement
            = data::Statement::prepare(held, "SELECT payload, updated_at FROM sync_outbox").value();
        ASSERT_EQ(statement.step().value(), data::Step::Row);
        EXPECT_EQ(statement.text(0) != R"({"old":true})", c.replaced);
        // The time stamp must change together with the payload. The inserted stamp lies at least
        // one second in the past, so a fresh one cannot equal it by chance.
        EXPECT_EQ(statement.int64(1) != queued_at, c.replaced);
        if (c.replaced) {
            auto payload = nlohmann::json::parse(statement.text(0));
            EXPECT_EQ(payload["name"], "Film");
            EXPECT_EQ(payload["cover"], "http://img/f.jpg");
            EXPECT_EQ(payload["type"], "VOD");
            EXPECT_EQ(payload["progressMs"], 100);
        }
    }
}

TEST_F(SyncHooks, NothingIsQueuedForTheDemoPlaylistOrWhileApplyingPulledRecords)
{
    auto demo = add_playlist("Demo", "vexa://demo");
    auto demo_channel = add_channel(demo, "D", "http://d");
    auto playlist = add_playlist();
    auto channel = add_channel(playlist, "C", "http://c");
    {
        auto held = writer();
        // These two calls run without suppression and must queue nothing for reasons of their own:
        // the demo playlist has no sync identity, and no channel has the id 999.
        hook_channel_favorite(held, demo_channel, true);
        hook_channel_favorite(held, 999, true);
        SuppressOutbox applying;
        hook_channel_favorite(held, channel, true);
        // Force lifts the once-a-minute limit but not the suppression, so even a forced record
        // stays out.
        hook_watch_recorded(held, { data::WatchKind::Live, channel }, Force::Yes);
    }
    EXPECT_EQ(outbox_rows(), 0);

    // The flag belongs to one thread: another thread queues as usual.
    std::thread other([&] {
        auto held = writer();
        hook_channel_favorite(held, channel, false);
    });
    {
        SuppressOutbox applying;
        other.join();
    }
    const auto key = "fav:" + identity(playlist) + ":live:" + util::short_digest_hex("http://c");
    // Clearing a favourite travels as a value, not as the deletion marker that removed watch
    // entries use.
    EXPECT_EQ(outbox_payload("FAVORITE", key), R"({"isFavorite":false})");
}

TEST_F(SyncHooks, HiddenChannelsTravelAsSortedReferences)
{
    auto xtream = add_xtream_playlist("http://box.test", "me");
    add_channel(xtream, "With id", "http://box.test/live/me/pw/77.ts", ", stream_id", ", '77'");
    add_channel(xtream, "No id", "http://box.test/live/me/pw/x", ", stream_id", ", ''");
    add_channel(xtream, "Other", "http://box.test/live/me/pw/5.ts", ", stream_id", ", '5'");
    const std::vector<std::string> hidden = {
        "http://box.test/live/me/pw/77.ts", // known, with a stream id
        "http://box.test/live/me/pw/x", // known, without one
        "http://gone.test/live/u/p/1234.m3u8", // unknown, but an Xtream live address
        "http://gone.test/plain", // unknown address
        "url:0123456789abcdef", // already a reference
        "sid:77", // a duplicate of the first
        "rubbish", // neither: dropped
    };
    {
        auto held = writer();
        ASSERT_TRUE(hook_prefs_changed(held, xtream, "hidden_channels", strings_to_json_array(hidden)));
    }
    // Seven entries shrink to five: the unusable one is dropped, and the plain sid:77 merges with
    // the address that resolves to the same stream id. An unknown address in the Xtream live form
    // gives its last path part without the extension, so 1234.m3u8 becomes sid:1234. An address
    // without an id becomes a digest.
    std::vector<std::string> expected = {
        "sid:1234",
        "sid:77",
        "url:0123456789abcdef",
        "url:" + util::short_digest_hex("http://box.test/live/me/pw/x"),
        "url:" + util::short_digest_hex("http://gone.test/plain"),
    };
    // The place of the digests depends on their hex digits, so the expected list is sorted here
    // instead of being written in order.
    std::sort(expected.begin(), expected.end());
    auto payload = outbox_payload("HIDDEN", "hidden:" + identity(xtream) + ":channels");
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(nlohmann::json::parse(*payload)["values"], nlohmann::json(expected));
    // The channels' hidden flags follow the list.
    EXPECT_EQ(count("SELECT COUNT(*) FROM channels WHERE is_hidden=1"), 2);

    {
        auto held = writer();
        // Null clears the list. It is sent as an empty array, so that other devices get the
        // cleared list, and the flags of both channels are taken back.
        ASSERT_TRUE(hook_prefs_changed(held, xtream, "hidden_channels", nullptr));
        ASSERT_TRUE(
            hook_prefs_changed(held, xtream, "vod_category_order", nlohmann::json::array({ "A", 1, "B" })));
        // This preference is accepted but has no outbox record. The two rows counted below are the
        // hidden list, replaced in place, and the category order, from which the number 1 was
        // dropped.
        ASSERT_TRUE(hook_prefs_changed(held, xtream, "epg_fill_gaps", true));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM channels WHERE is_hidden=1"), 0);
    EXPECT_EQ(outbox_payload("HIDDEN", "hidden:" + identity(xtream) + ":channels"), R"({"values":[]})");
    EXPECT_EQ(outbox_payload("ORDER", "order:" + identity(xtream) + ":vod"), R"({"values":["A","B"]})");
    EXPECT_EQ(outbox_rows(), 2);
}

TEST_F(SyncHooks, RemovalOfASeriesEntryWithoutEpisodeEndsInColon)
{
    auto playlist = add_playlist();
    auto series = add_series(playlist, "Show");
    {
        auto held = writer();
        // Without an episode the key still ends in the colon that would precede one. The next call
        // has its blanks trimmed and ends in e2, so the two removals stay separate items. The last
        // call names no film and adds no row.
        record_user_data_hook(held, "SERIES", std::nullopt, std::nullopt, series, std::nullopt);
        record_user_data_hook(held, "SERIES", std::nullopt, std::nullopt, series, std::string(" e2 "));
        record_user_data_hook(held, "VOD", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    const auto prefix = "wh:" + identity(playlist) + ":series:sr-Show:";
    EXPECT_EQ(outbox_payload("WATCH", prefix), R"({"__deleted":true})");
    EXPECT_EQ(outbox_payload("WATCH", prefix + "e2"), R"({"__deleted":true})");
    EXPECT_EQ(outbox_rows(), 2);
}

TEST_F(SyncHooks, UpsertKeepsOneRowPerItem)
{
    auto held = writer();
    // The episode is left unset on purpose. SQLite treats nulls as distinct in a unique index, so
    // a plain unique constraint over such columns would not find this row again, and the second
    // upsert has to return the same id all the same.
    data::WatchUpdate first { data::WatchKind::Series, std::nullopt, std::nullopt, 4, std::nullopt, 10, 500 };
    auto id = data::upsert_watch_history(held, first).value();
    auto again = first;
    again.progress_ms = 20;
    again.duration_ms = 0; // keeps the stored duration
    EXPECT_EQ(data::upsert_watch_history(held, again).value(), id);
    auto other_episode = first;
    other_episode.episode_id = "e1";
    EXPECT_NE(data::upsert_watch_history(held, other_episode).value(), id);
    EXPECT_EQ(query_int(held, "SELECT progress_ms FROM watch_history WHERE id=" + std::to_string(id)), 20);
    EXPECT_EQ(query_int(held, "SELECT duration_ms FROM watch_history WHERE id=" + std::to_string(id)), 500);
    EXPECT_EQ(query_int(held, "SELECT COUNT(*) FROM watch_history"), 2);
}

} // namespace
} // namespace vexa::sync
