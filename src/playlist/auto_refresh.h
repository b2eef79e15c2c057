// The automatic refresh: the thread "auto-refresh" wakes every 10 minutes, or at once when
// the page pokes it (sync_check_due), and looks at the active playlist only: it starts a
// load when the last one is older than the user's interval (the demo playlist every 24 h),
// else a guide import when the guide is older than its interval. Owned by setup; any
// thread may poke it through the load control's wake-up sender.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/app_state.h"
#include "data/playlist.h"
#include "guide/epg_source.h"
#include "util/expected.h"

namespace vexa::playlist {

struct AutoRefreshPeriods {
    std::chrono::milliseconds normal { std::chrono::seconds(600) };
    // While a load or a guide import runs, the next check comes sooner.
    std::chrono::milliseconds busy { std::chrono::seconds(30) };
};

enum class RefreshCheck { Busy, Checked };

// What a check does besides reading the library; tests replace them.
struct AutoRefreshHooks {
    // The wall clock in Unix ms.
    std::function<std::int64_t()> now_unix_ms;
    // Starts a load of the playlist (nothing starts when another load runs or the state is gone).
    std::function<void(data::Playlist)> start_load;
    // The playlist's guide sources in import order, and the import on the calling thread;
    // without them no guide import is made.
    std::function<std::vector<guide::EpgSource>(std::int64_t playlist_id)> guide_plan;
    std::function<void(std::int64_t playlist_id)> import_guide;
    // Told the result of each check the loop makes.
    std::function<void(RefreshCheck)> checked_for_testing;
};

// Hours from the `app` settings text: a whole number in the signed 64-bit range, else the
// default (also for a missing or unreadable text).
std::int64_t setting_hours(
    const std::optional<std::string>& app_json, std::string_view key, std::int64_t fallback);

inline constexpr std::int64_t DEFAULT_AUTO_SYNC_HOURS = 24;
inline constexpr std::int64_t DEFAULT_EPG_SYNC_HOURS = 12;
inline constexpr std::int64_t DEMO_REFRESH_HOURS = 24;

// One check: Busy when a load or a guide import runs (nothing else is done), Checked otherwise.
RefreshCheck auto_refresh_check(data::PlaylistLoadControl& control, const AutoRefreshHooks& hooks);

// The thread's body: waits for a wake-up or the period, takes every wake-up already
// queued, checks, and repeats until the channel is closed.
void auto_refresh_loop(data::AutoRefreshChannel& wake, AutoRefreshPeriods periods,
    data::PlaylistLoadControl& control, const AutoRefreshHooks& hooks);

// The running "auto-refresh" thread. Destroying it closes the wake-up channel (the control's
// sender is cleared) and joins; a check in progress finishes first.
class AutoRefresh {
public:
    // Installs the wake-up sender in the control, then starts the thread. Fails with
    // "spawn auto refresh: {}" when the system refuses the thread.
    [[nodiscard]] static Result<std::unique_ptr<AutoRefresh>, std::string> start(
        std::shared_ptr<data::PlaylistLoadControl> control, AutoRefreshHooks hooks,
        AutoRefreshPeriods periods = {});

    ~AutoRefresh();
    AutoRefresh(const AutoRefresh&) = delete;
    AutoRefresh& operator=(const AutoRefresh&) = delete;

private:
    AutoRefresh() = default;

    // Set before the thread starts, read-only after.
    std::shared_ptr<data::PlaylistLoadControl> m_control;
    std::shared_ptr<data::AutoRefreshChannel> m_wake;
    AutoRefreshHooks m_hooks;
    std::jthread m_thread;
};

} // namespace vexa::playlist
