// The state that recordings and downloads share: the writer connection, the stop flags of
// running recordings and the cancel flags of downloads, the media folder and the change
// events. One per process, built by setup and registered as shared state. It owns the
// recorder's threads ("rec-scheduler", "rec-{id}", "rec-{id}-join", "downloads",
// "dl-side-{id}"): each is started through
// start_thread and joined by shutdown(), which stops every recording first. Any thread may
// use it. Lock order: running_recordings, then the writer; running_downloads is never held
// together with the writer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "util/expected.h"
#include "util/guarded.h"

namespace vexa::commands {
class EventSink;
}
namespace vexa::data {
class Writer;
}
namespace vexa::player {
class PlayerRegistry;
}
namespace vexa::util {
class AssetScope;
}

namespace vexa::recording {

class RecorderClock;

inline constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::recording";

// Writes a download's bytes to its open part file; tests put one in its place that fails as a
// full disk does. Any thread.
class DownloadFileWriter {
public:
    virtual ~DownloadFileWriter() = default;
    // Writes all of `data` at the file's position; the system's error when it could not.
    virtual std::error_code write_all(int fd, std::string_view data) const;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using FlagMap = std::map<std::int64_t, StopFlag>;

struct RecorderSetup {
    std::string db_path;
    std::shared_ptr<data::Writer> db;
    std::shared_ptr<commands::EventSink> events; // may be null (no page listens)
    std::shared_ptr<player::PlayerRegistry> players; // null: recordings never tap a player
    std::shared_ptr<util::AssetScope> asset_scope; // null: nothing is exposed to the page
    std::shared_ptr<const RecorderClock> clock; // null: the real clock
    std::shared_ptr<const DownloadFileWriter> file_writer; // null: plain write(2)
};

class Recorder {
public:
    explicit Recorder(RecorderSetup setup);
    // Shuts down (see shutdown()).
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The start-up work: recordings left RECORDING by an ended process are finished as
    // STOPPED (their pieces joined first, on the scheduler's thread), interrupted downloads are
    // queued again, "rec-scheduler" starts and the media folder is exposed to the page.
    void start_background();

    // Stops the scheduler, asks every running recording to stop and joins every thread the
    // recorder started; recordings end as their worker decides (STOPPED, or COMPLETED once
    // their end has passed). Later start_thread calls fail. Safe to call more than once.
    void shutdown();

    // Starts a thread the recorder owns, named `name`, running `body` inside a catch-all.
    // The body should end soon after its stop token is requested. Fails with the reason when
    // shutting down or when the system refuses a thread.
    [[nodiscard]] Result<void, std::string> start_thread(
        std::string name, std::function<void(std::stop_token)> body);

    // Set at construction, read-only after.
    const std::string db_path;
    const std::shared_ptr<data::Writer> db;
    const std::shared_ptr<commands::EventSink> events;
    const std::shared_ptr<player::PlayerRegistry> players;
    const std::shared_ptr<util::AssetScope> asset_scope;
    const std::shared_ptr<const RecorderClock> clock;
    const std::shared_ptr<const DownloadFileWriter> file_writer;
    // When the recorder was made: a scheduled window that ended before it passed while the
    // application was closed.
    const std::int64_t started_unix_ms;

    // One entry per recording whose worker runs; map first, writer second.
    util::Guarded<FlagMap> running_recordings;
    // Wakes wait_recording_ended(); called after an id left running_recordings, outside its lock.
    void recording_ended();
    // Waits until no worker runs for `id`, at most `ceiling` of real time whatever the clock:
    // a worker may take long to join its pieces on a busy machine. False when one still runs.
    [[nodiscard]] bool wait_recording_ended(std::int64_t id, std::chrono::milliseconds ceiling);
    // The cancel flags of downloads; never held together with the writer.
    util::Guarded<FlagMap> running_downloads;
    // True while the "downloads" thread runs.
    std::atomic<bool> downloads_worker_running = false;

    // Scheduler passes finished so far, so that a test can wait for the next one.
    std::atomic<std::uint64_t> scheduler_passes = 0;
    // Called by the scheduler after it read the due rows and before it starts them. Set
    // before start_background().
    std::function<void()> after_scheduler_read_for_testing;
    // Called on the thread that joins a tap's pieces, before it joins them. Set before the
    // recording starts.
    std::function<void()> before_tap_join_for_testing;
    // Called by the download worker with the id of the queued row it read, before it takes
    // the row. Set before the worker starts.
    std::function<void(std::int64_t)> after_download_read_for_testing;

private:
    struct OwnedThread {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    };
    // Inside m_threads: the list and whether shutdown has begun.
    struct Threads {
        std::list<OwnedThread> list;
        bool closed = false;
    };
    util::Guarded<Threads> m_threads;
    // Taken before running_recordings, never the other way round.
    std::mutex m_ended_mutex;
    std::condition_variable m_ended;
};

// The media folder: the page's setting "mediaDir" (in the settings row "app") when it is a
// non-empty text, taken as written; else util::default_media_dir(). Never fails.
std::filesystem::path media_dir(Recorder& recorder);

// The media folder, or the default one when the page may not read the configured folder
// (too broad, the application's own, hidden or the system's: util::page_folder_refusal; a
// warning is logged). Where files are written does not change.
std::filesystem::path shown_media_dir(Recorder& recorder);

// Makes shown_media_dir() the folder of the page's asset addresses, in place of the one before.
void allow_media_dir_scope(Recorder& recorder);

// Unix milliseconds of the clock, as stored.
std::int64_t now_ms(const Recorder& recorder);

// "recordings://changed" and "downloads://changed", without payload.
void emit_recordings_changed(const Recorder& recorder);
void emit_downloads_changed(const Recorder& recorder);

} // namespace vexa::recording
