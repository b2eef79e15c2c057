/*
 * Checks the rules of the automatic refresh with a fixed clock and hooks that record what was
 * asked for instead of doing it. The first tests call the check directly on the test's thread; the
 * loop and thread tests let it run elsewhere, poke it through a channel and wait on the recorder.
 * A shared Requests object collects loads, guide imports and busy answers under its mutex. Since a
 * recorded load never updates the playlist, a due playlist stays due, and the loop test builds on
 * that.
 */
#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "load_fixture.h"
#include "playlist/auto_refresh.h"

namespace vexa::test {
namespace {

using playlist::AutoRefreshHooks;
using playlist::RefreshCheck;

// Both values are in milliseconds. With a fixed clock a case can sit exactly on a limit: 24 * HOUR
// is 86,400,000 ms old, and one more millisecond makes the playlist due.
constexpr std::int64_t HOUR = 3'600'000;
constexpr std::int64_t NOW = 1'000'000'000'000;

// What the checks asked for, recorded from any thread.
struct Requests {
    // Guards the two lists and the counter, because the hooks may run on the refresh thread while
    // the test reads them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int64_t> loads;
    std::vector<std::int64_t> guides;
    int busy_checks = 0;

    // The recording hooks capture this, so the object has to outlive every thread that was given
    // them.
    AutoRefreshHooks hooks(std::optional<std::int64_t> guide_synced = std::nullopt)
    {
        AutoRefreshHooks hooks;
        hooks.now_unix_ms = [] { return NOW; };
        hooks.start_load = [this](data::Playlist playlist) {
            std::lock_guard lock(mutex);
            loads.push_back(playlist.id);
            changed.notify_all();
        };
        // Captures its value by copy and touches no shared field, so unlike the recording hooks it
        // needs no lock. Each playlist gets one source with the same sync time, and an empty time
        // means the guide was never imported.
        hooks.guide_plan = [guide_synced](std::int64_t id) {
            guide::EpgSource source;
            source.id = "auto_" + std::to_string(id);
            source.last_synced = guide_synced;
            return std::vector { source };
        };
        // Does not notify, as the waiting helpers look at loads and busy checks and not at guides.
        hooks.import_guide = [this](std::int64_t id) {
            std::lock_guard lock(mutex);
            guides.push_back(id);
        };
        hooks.checked_for_testing = [this](RefreshCheck result) {
            std::lock_guard lock(mutex);
            // The comparison adds 1 for Busy and 0 for another result, but the notification goes
            // out either way.
            busy_checks += result == RefreshCheck::Busy;
            changed.notify_all();
        };
        return hooks;
    }
    std::size_t load_count()
    {
        std::lock_guard lock(mutex);
        return loads.size();
    }
    bool wait_loads(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // The condition is tested under the lock before sleeping, so a load recorded earlier is
        // not missed. After ten seconds the answer is false, and the test fails instead of
        // hanging.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return loads.size() >= count; });
    }
    bool wait_busy_checks(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return busy_checks >= count; });
    }
};

// Both texts go into the SQL as they are, so neither may hold a single quote. Setting a key again
// replaces its earlier value.
void set_setting(LoadLibrary& lib, const std::string& key, const std::string& json)
{
    lib.exec(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('" + key + "', '" + json + "', 0)");
}

TEST(AutoRefreshCheck, DueRulesForTheActivePlaylistAndItsGuide)
{
    struct Case {
        std::string name;
        std::optional<std::string> app; // the `app` settings text
        // "{id}" is replaced by the real row id below; an empty text means that no setting is
        // stored at all.
        std::string active; // activePlaylistId as stored
        std::optional<std::int64_t> last_synced; // ms before now
        bool demo;
        std::optional<std::int64_t> guide_synced; // ms before now
        bool load;
        bool guide;
    };
    // A load and a guide import are never expected together. In the first row both are due, as
    // neither has ever run, yet the load alone is asked for; with loads turned off by 0, a guide
    // 13 hours old is due by itself.
    const Case cases[] = {
        { "never loaded", std::nullopt, "{id}", std::nullopt, false, std::nullopt, true, false },
        { "exactly 24 h ago is not due", std::nullopt, "{id}", 24 * HOUR, false, 0, false, false },
        { "a millisecond later it is", std::nullopt, "{id}", 24 * HOUR + 1, false, 0, true, false },
        { "own interval", R"({"autoSyncHours": 2})", "{id}", 2 * HOUR + 1, false, 0, true, false },
        { "fractions fall back to 24 h", R"({"autoSyncHours": 1.5})", "{id}", 2 * HOUR, false, 0, false,
            false },
        { "texts fall back to 24 h", R"({"autoSyncHours": "1"})", "{id}", 2 * HOUR, false, 0, false, false },
        { "unreadable settings fall back", "not json", "{id}", 25 * HOUR, false, 0, true, false },
        { "0 turns loads off but not the guide", R"({"autoSyncHours": 0})", "{id}", std::nullopt, false,
            13 * HOUR, false, true },
        { "negative turns loads off", R"({"autoSyncHours": -3})", "{id}", std::nullopt, false, 0, false,
            false },
        { "guide due after 12 h", std::nullopt, "{id}", HOUR, false, 12 * HOUR + 1, false, true },
        { "guide never imported", std::nullopt, "{id}", HOUR, false, std::nullopt, false, true },
        { "guide refresh off", R"({"epgSyncHours": 0})", "{id}", HOUR, false, std::nullopt, false, false },
        { "demo every 24 h whatever the setting", R"({"autoSyncHours": 0})", "{id}", 24 * HOUR + 1, true,
            std::nullopt, true, false },
        { "demo never gets a guide import", std::nullopt, "{id}", HOUR, true, std::nullopt, false, false },
        { "signed id", std::nullopt, "+{id}", std::nullopt, false, std::nullopt, true, false },
        { "a JSON string is no id", std::nullopt, "\"{id}\"", std::nullopt, false, std::nullopt, false,
            false },
        { "no active playlist", std::nullopt, "", std::nullopt, false, std::nullopt, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadLibrary lib;
        const std::int64_t id = lib.add_playlist(c.demo ? "vexa://demo" : "http://h/list.m3u");
        // Without a value the column stays as add_playlist left it, which the cases treat as never
        // loaded.
        if (c.last_synced)
            lib.exec("UPDATE playlists SET last_synced=" + std::to_string(NOW - *c.last_synced));
        if (c.app)
            set_setting(lib, "app", *c.app);
        if (!c.active.empty()) {
            std::string active = c.active;
            // Swaps the four characters of "{id}" and keeps what surrounds them, so "+{id}"
            // becomes "+1" for id 1. A non-empty text must contain the mark, or replace throws for
            // a position past the end.
            active.replace(active.find("{id}"), 4, std::to_string(id));
            set_setting(lib, "activePlaylistId", active);
        }
        Requests requests;
        const std::optional<std::int64_t> guide_synced
            = c.guide_synced ? std::optional(NOW - *c.guide_synced) : std::nullopt;
        // Checked is the answer even when nothing was due; it tells that the rules were looked at,
        // not that a load began.
        EXPECT_EQ(playlist::auto_refresh_check(*lib.state().load, requests.hooks(guide_synced)),
            RefreshCheck::Checked);
        EXPECT_EQ(requests.loads.size(), c.load ? 1u : 0u);
        EXPECT_EQ(requests.guides.size(), c.guide ? 1u : 0u);
    }
}

TEST(AutoRefreshCheck, DoesNothingWhileALoadOrGuideImportRuns)
{
    LoadLibrary lib;
    const std::int64_t id = lib.add_playlist("http://h/list.m3u");
    // This playlist has never been loaded and would be due, so the zero loads at the end come from
    // the busy flags and not from the due rules.
    set_setting(lib, "activePlaylistId", std::to_string(id));
    Requests requests;
    data::PlaylistLoadControl& control = *lib.state().load;
    control.guide_busy.store(true);
    EXPECT_EQ(playlist::auto_refresh_check(control, requests.hooks()), RefreshCheck::Busy);
    // Cleared before the other flag is set, so that each flag is shown to be enough by itself.
    control.guide_busy.store(false);
    control.running.store(true);
    EXPECT_EQ(playlist::auto_refresh_check(control, requests.hooks()), RefreshCheck::Busy);
    control.running.store(false);
    EXPECT_EQ(requests.load_count(), 0u);
}

TEST(AutoRefreshLoop, CoalescesPokesAndChecksSoonerWhileBusy)
{
    LoadLibrary lib;
    const std::int64_t id = lib.add_playlist("http://h/list.m3u");
    set_setting(lib, "activePlaylistId", std::to_string(id));
    data::PlaylistLoadControl& control = *lib.state().load;
    Requests requests;

    // Ten pokes queued before the thread looks lead to one check.
    data::AutoRefreshChannel wake(64);
    // The channel has room for 64 pokes, so ten fit although no thread receives yet.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(wake.try_send({}));
    // The long period of an hour cannot pass during the test, so the first load has to come from
    // the pokes. The 20 ms period is the one used while the control is busy.
    const playlist::AutoRefreshPeriods periods { std::chrono::hours(1), std::chrono::milliseconds(20) };
    std::jthread thread([&] { playlist::auto_refresh_loop(wake, periods, control, requests.hooks()); });
    ASSERT_TRUE(requests.wait_loads(1));
    // The load was recorded by the check that the pokes led to, so an empty channel here shows
    // that all ten were taken before it.
    EXPECT_EQ(wake.size(), 0u);

    // While a load runs the checks come after the short period, and find it busy; once it
    // has ended, the next check starts the due load without a poke.
    control.running.store(true);
    // Needed because the loop is back in its one-hour wait and would not notice the flag by
    // itself.
    ASSERT_TRUE(wake.try_send({}));
    // One poke, then the short period again and again: several busy checks.
    ASSERT_TRUE(requests.wait_busy_checks(3));
    EXPECT_EQ(requests.load_count(), 1u);
    control.running.store(false);
    // The hook only recorded the first load and left the playlist unsynced, so it is still due
    // once the flag is down.
    ASSERT_TRUE(requests.wait_loads(2));
    // Closing the channel ends the loop, and joining before the last count means that no further
    // load can be recorded behind it.
    wake.close();
    thread.join();
    EXPECT_EQ(requests.load_count(), 2u);
}

TEST(AutoRefreshThread, StartsWithASenderInTheControlAndStopsWhenDestroyed)
{
    LoadLibrary lib;
    const std::int64_t id = lib.add_playlist("http://h/list.m3u");
    set_setting(lib, "activePlaylistId", std::to_string(id));
    Requests requests;
    // Taken outside the inner scope, so the control can still be inspected after the refresh
    // object is gone.
    auto control = lib.state().load;
    {
        auto refresh = playlist::AutoRefresh::start(control, requests.hooks());
        ASSERT_TRUE(refresh) << refresh.error();
        EXPECT_EQ(requests.load_count(), 0u) << "no check at start-up";
        // sync_check_due pokes it.
        EXPECT_EQ(lib.call("sync_check_due").json_text, "null");
        ASSERT_TRUE(requests.wait_loads(1));
    }
    control->wake_sender.with_lock([](const auto& sender) { EXPECT_EQ(sender, nullptr); });
    // The command still answers null when no sender is left to poke.
    EXPECT_EQ(lib.call("sync_check_due").json_text, "null");
}

} // namespace
} // namespace vexa::test
