// Playlist loads: at most one at a time per load control, each on a thread "sync-{id}" that
// the control's SyncRunner owns. The thread runs the load that fits the playlist (the demo
// catalogue, or an M3U address with up to three attempts), publishes the final state and
// tells device sync that the library changed. Started by sync_start and by the automatic
// refresh; any thread may start one, and sync_cancel asks the running one to stop through
// the control's flag.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "data/app_state.h"
#include "data/playlist.h"
#include "guide/epg_source.h"
#include "playlist/playlist_error.h"
#include "util/expected.h"

namespace vexa::account {
class PanelCategories;
}
namespace vexa::commands {
class BackgroundWork;
class EventSink;
} // namespace vexa::commands

namespace vexa::playlist {

// What a load needs of the application besides the load control, taken when it starts.
struct SyncServices {
    std::shared_ptr<commands::EventSink> events; // null: no events are sent
    // Tells device sync that the playlist was imported; empty when there is no sync engine.
    std::function<void(std::int64_t playlist_id)> playlist_imported;
    // Tracks the load so that a headless caller can wait for it; null: untracked.
    std::shared_ptr<commands::BackgroundWork> background;
    // Imports the playlist's guide on the calling thread (queued when one runs); empty when
    // there is no guide importer.
    std::function<void(std::int64_t playlist_id, std::stop_token stop)> import_guide;
    // Pulls and pushes the category layout of panel Xtream playlists; null: nothing is sent.
    std::shared_ptr<account::PanelCategories> panel_categories;
};

// What one kind of load gives back: the user's failure text, or success with the guide
// source from which a guide import would start.
using LoadOutcome = Result<std::optional<guide::EpgSource>, std::string>;

inline constexpr std::string_view DEMO_PLAYLIST_URL = "vexa://demo";
inline constexpr int M3U_ATTEMPTS = 3;

// The owner of one load control's load thread. Registered as shared state by setup; any
// thread may start a load through it. Destroying it stops a running load as a cancel would
// and joins its thread, so that no load outlives the core.
class SyncRunner {
public:
    explicit SyncRunner(std::shared_ptr<data::PlaylistLoadControl> control);
    ~SyncRunner();
    SyncRunner(const SyncRunner&) = delete;
    SyncRunner& operator=(const SyncRunner&) = delete;

    // True when a load thread was started; false when a load is already running (the
    // playlist is then dropped) or the thread could not be started (the running flag is
    // cleared again).
    [[nodiscard]] bool start(data::Playlist playlist, SyncServices services);

private:
    // Set at construction, read-only after.
    const std::shared_ptr<data::PlaylistLoadControl> m_control;

    // Inside m_mutex: the thread of the last load started, joined before the next starts.
    std::mutex m_mutex;
    std::jthread m_thread;
};

// The whole load on the calling thread: the load thread's body. A stop request cancels the
// load and cuts the pause before a retry short. Clears the running flag when the load ends;
// a load that names a guide source then imports the guide on the same thread.
void run_playlist_sync(data::PlaylistLoadControl& control, const data::Playlist& playlist,
    const SyncServices& services, std::stop_token stop);

// "{failure} → Retrying ({attempt}/3)...", the failure cut to 57 characters and "..." when
// longer than 60.
std::string retry_message(std::string_view failure, int attempt);

// The pause between attempts (2 s); tests shorten it.
void set_retry_pause_for_testing(std::chrono::milliseconds pause);

} // namespace vexa::playlist
