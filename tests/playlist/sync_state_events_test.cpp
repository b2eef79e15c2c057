/*
 * Checks how a sync state leaves the program: its JSON form, its storage as the last status
 * together with the event sent to listeners, and the text shown while a failed attempt is retried.
 * States are built by hand or through the done and error helpers, then compared as dumped text, so
 * key order and number format count as well as values. The event test registers a listener that
 * collects name and payload, and reads the stored state back under its lock.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "commands/event_sink.h"
#include "playlist/sync_run.h"
#include "playlist/sync_state_events.h"

using namespace vexa::playlist;
using vexa::data::SyncState;
using vexa::data::SyncStatus;

TEST(SerializeSyncState, WritesEachFormWithItsKeysInOrder)
{
    SyncState syncing;
    syncing.status = SyncStatus::Syncing;
    syncing.playlist_id = 4;
    syncing.phase = "Parsing...";
    syncing.live = 3;
    // Widened to double, 0.3f is about 0.3000000119, so the expected 0.3 holds only if the value
    // is written with single precision.
    syncing.progress = static_cast<double>(0.3f);
    syncing.running = { "parse" };
    syncing.finished = { "download" };

    struct Case {
        const char* name;
        SyncState state;
        std::string json;
    };
    // Each status has its own set of keys: idle writes nothing but the status, while syncing
    // writes vod and series even though they are still zero.
    const Case cases[] = {
        { "idle", SyncState {}, R"({"status":"idle"})" },
        { "syncing", syncing,
            R"({"status":"syncing","playlistId":4,"phase":"Parsing...","live":3,"vod":0,"series":0,)"
            R"("progress":0.3,"running":["parse"],"finished":["download"]})" },
        { "done", done_sync_state(4, 10, 2, 1, true),
            R"({"status":"done","playlistId":4,"live":10,"vod":2,"series":1,"guide":true})" },
        { "error", error_sync_state(4, "Cancelled"),
            R"({"status":"error","playlistId":4,"message":"Cancelled"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize_sync_state(c.state).dump(), c.json);
    }
}

TEST(SerializeSyncState, ProgressIsTheShortestSinglePrecisionText)
{
    struct Case {
        std::optional<double> progress;
        std::string text;
    };
    // Whole numbers keep their ".0". NaN and infinity have no JSON form and become null, the same
    // as a progress that is not set.
    const Case cases[] = {
        { -1.0, "-1.0" },
        { 0.5, "0.5" },
        { 1.0, "1.0" },
        { static_cast<double>(1.0f / 3.0f), "0.33333334" },
        { std::nan(""), "null" },
        { INFINITY, "null" },
        { std::nullopt, "null" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SyncState state;
        state.status = SyncStatus::Syncing;
        state.progress = c.progress;
        EXPECT_EQ(serialize_sync_state(state)["progress"].dump(), c.text);
    }
}

TEST(EmitSyncState, StoresTheLastStateAndSendsTheEvent)
{
    vexa::data::PlaylistLoadControl control;
    vexa::commands::EventSink events;
    std::vector<std::string> sent;
    events.add_listener([&](std::string_view name, const nlohmann::ordered_json& payload) {
        sent.push_back(std::string(name) + " " + payload.dump());
    });
    emit_sync_state(control, &events, error_sync_state(2, "Playlist not found. Check the URL."));
    EXPECT_EQ(sent,
        std::vector<std::string> {
            R"(sync://state {"status":"error","playlistId":2,"message":"Playlist not found. Check the URL."})" });
    control.last_status.with_lock([](const SyncState& last) {
        EXPECT_EQ(last.status, SyncStatus::Error);
        EXPECT_EQ(last.message, "Playlist not found. Check the URL.");
    });

    // A text that is not UTF-8 is still stored; only its event is skipped.
    emit_sync_state(control, &events, error_sync_state(2, "bad \xff"));
    // Still the one event from the first call.
    EXPECT_EQ(sent.size(), 1u);
    control.last_status.with_lock([](const SyncState& last) { EXPECT_EQ(last.message, "bad \xff"); });
}

TEST(RetryMessage, ShortensFailuresLongerThanSixtyCharacters)
{
    const std::string sixty(60, 'a');
    const std::string sixty_one(61, 'a');
    // The limit is inclusive: 60 characters stay whole, while 61 are cut to 57 plus three dots,
    // which makes 60 again.
    EXPECT_EQ(retry_message(sixty, 2), sixty + " \u2192 Retrying (2/3)...");
    EXPECT_EQ(retry_message(sixty_one, 3), std::string(57, 'a') + "... \u2192 Retrying (3/3)...");
    // Characters, not bytes: 60 two-byte letters are shown whole.
    std::string wide;
    // These 60 letters take 120 bytes, so a limit counted in bytes would shorten them.
    for (int i = 0; i < 60; ++i)
        wide += "\u00e9";
    EXPECT_EQ(retry_message(wide, 2), wide + " \u2192 Retrying (2/3)...");
}
