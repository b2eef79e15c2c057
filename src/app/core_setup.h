// The window-free part of start-up, shared by the desktop application and vexa-dev so that
// a command behaves the same in both: the data folder, the library database, and the
// shared state objects that commands fetch. Start and destroy on the main thread; the
// accessors may be used from any thread while the core lives.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "commands/background_work.h"
#include "commands/call.h"
#include "commands/event_sink.h"
#include "commands/state_registry.h"
#include "util/expected.h"

namespace vexa::playlist {
class AutoRefresh;
}

namespace vexa::sync {
class SyncEngine;
}

namespace vexa::thumbs {
class ThumbCache;
}

namespace vexa::player {
class VideoPlatform;
class PlayerRegistry;
}

namespace vexa::recording {
class Recorder;
}

namespace vexa::app {

// Periodic workers (automatic refresh, the sync engine) run in the application; a tool
// calling one command leaves them off.
enum class PeriodicWorkers { Off, On };

// The device-sync engine runs wherever the core serves a page; a tool calling one command
// leaves it off.
enum class SyncEngineRun { Off, On };

// The recorder's start-up work (repair of interrupted recordings, the scheduler thread); a
// one-shot tool leaves it off, so that it neither waits for nor disturbs the application's.
enum class RecorderWorkers { Off, On };

// The device record is refreshed once at start-up wherever the core serves a page (the panel's
// playlists arrive then); a tool calling one command leaves the device service alone.
enum class DeviceRecordAtStart { Off, On };

struct CoreOptions {
    PeriodicWorkers periodic_workers = PeriodicWorkers::On;
    SyncEngineRun sync_engine = SyncEngineRun::On;
    DeviceRecordAtStart device_record_at_start = DeviceRecordAtStart::On;
    RecorderWorkers recorder_workers = RecorderWorkers::On;
    // Where players draw: the desktop's window, or (when empty) memory, without a window.
    std::shared_ptr<player::VideoPlatform> video_platform;
    // A registry made before the core (the desktop starts loading libmpv early in start-up); when
    // empty the core makes one on video_platform.
    std::shared_ptr<player::PlayerRegistry> player_registry;
};

class Core {
public:
    // Runs the setup steps in order; the first that fails ends start-up with its text
    // ("app data dir: {}", "open database {}: {}"). The picture cache comes first and never
    // fails: without its folder, pictures are still served, only not kept.
    [[nodiscard]] static Result<std::unique_ptr<Core>, std::string> start(CoreOptions options);

    // Stops what start() began, in reverse order; recordings first (they may tap a player),
    // then players.
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    commands::StateRegistry& states() { return *m_states; }
    commands::EventSink& events() { return *m_events; }
    commands::BackgroundWork& background() { return *m_background; }

    // What a call from the page of `window_label` ("main"; empty for a headless caller) carries.
    commands::CallContext call_context(std::string window_label = {});

    // The shell's side of a call: hands it to its command, or rejects it with
    // "Command {} not found". A call without states or events gets the core's. Any thread.
    void invoke(commands::Call call);

private:
    Core();

    // Set by start(), read-only after. Later steps (automatic refresh, sync engine) read
    // whether to start their periodic workers.
    CoreOptions m_options;

    // Registered as shared state too, so that threads
    // started by commands can hold on to them.
    std::shared_ptr<commands::StateRegistry> m_states;
    std::shared_ptr<commands::EventSink> m_events;
    std::shared_ptr<commands::BackgroundWork> m_background;

    // Started by start() when periodic workers are on; stopped first, since its checks use
    // the registry above.
    std::unique_ptr<playlist::AutoRefresh> m_auto_refresh;

    // Also registered as shared state for the image scheme; stopped by the destructor so
    // that no worker outlives the core, whoever still holds the object.
    std::shared_ptr<thumbs::ThumbCache> m_thumbs;

    // Also registered as shared state; shut down first by the destructor, which joins its threads.
    std::shared_ptr<recording::Recorder> m_recorder;

    // The "sync-engine" thread; stopped by the destructor before the players, so no push or pull runs on a
    // core being taken apart.
    std::unique_ptr<sync::SyncEngine> m_sync_engine;

    // The one device-record refresh at start-up (periodic workers only). Declared late, so it is
    // stopped early: the stop ends its requests early.
    std::jthread m_account_refresh;

    // Reads the secrets stored before this run once, at start-up, so that redaction knows them
    // before anything can log one; joined first.
    std::jthread m_stored_secrets;
};

} // namespace vexa::app
