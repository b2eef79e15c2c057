/*
 * Holds the state that recordings and downloads share and owns the threads that work on them.
 * Start-up first repairs the rows an ended process left behind, then starts the scheduler and the
 * download worker. Threads enter one guarded list through start_thread; shutdown closes that list,
 * signals tokens and flags, and joins what it took out. The free functions below work out the
 * media folder from the stored settings and send change events to the page.
 */
#include "recording/recorder.h"

#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/event_sink.h"
#include "data/settings_store.h"
#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "recording/download_worker.h"
#include "recording/recorder_clock.h"
#include "recording/recording_scheduler.h"
#include "util/asset_scope.h"
#include "util/folders.h"

namespace vexa::recording {
namespace {

std::shared_ptr<const RecorderClock> clock_or_real(std::shared_ptr<const RecorderClock> clock)
{
    return clock ? std::move(clock) : std::make_shared<const RecorderClock>();
}

// Does nothing without a sink and swallows whatever the sink throws, so a caller never has to
// handle a failed notification.
void emit(const Recorder& recorder, std::string_view name)
{
    if (!recorder.events)
        return;
    try {
        recorder.events->emit(name, nullptr);
    } catch (...) {
        // A page that cannot be told reloads its list on the next event.
    }
}

} // namespace

// Members are initialised in the order the class declares them, so `clock` is already set when
// started_unix_ms reads it. That line must use the member, because the setup's pointer has been
// moved from.
Recorder::Recorder(RecorderSetup setup)
    : db_path(std::move(setup.db_path))
    , db(std::move(setup.db))
    , events(std::move(setup.events))
    , players(std::move(setup.players))
    , asset_scope(std::move(setup.asset_scope))
    , clock(clock_or_real(std::move(setup.clock)))
    , file_writer(
          setup.file_writer ? std::move(setup.file_writer) : std::make_shared<const DownloadFileWriter>())
    , started_unix_ms(clock->unix_ms())
{
}

Recorder::~Recorder()
{
    shutdown();
}

void Recorder::start_background()
{
    // Runs before the scheduler thread exists, so a recording started by this process cannot be
    // mistaken for an interrupted one.
    auto interrupted = finish_interrupted_recordings(*this);
    // Must come before ensure_download_worker: until a worker runs, a DOWNLOADING row can be
    // treated as a leftover, whereas later this would requeue a download in progress.
    db->with_lock([](data::Connection& writer) {
        if (auto statement = data::Statement::prepare(
                writer, "UPDATE downloads SET state='QUEUED' WHERE state='DOWNLOADING'"))
            (void)statement->execute();
    });
    // The pieces are joined on the new thread, so start-up does not wait for them; scheduling
    // begins once the joining returns.
    auto started
        = start_thread("rec-scheduler", [this, interrupted = std::move(interrupted)](std::stop_token stop) {
              join_interrupted_pieces(*this, interrupted);
              recording_scheduler(*this, stop);
          });
    if (!started)
        diagnostics::log_error(LOG_TARGET, "the recording scheduler did not start: {}", started.error());
    ensure_download_worker(*this);
    allow_media_dir_scope(*this);
}

void Recorder::shutdown()
{
    // Closing and emptying the list under one lock means a concurrent start_thread either gets its
    // thread into this batch or is refused. The joins happen after the lock is released, since a
    // thread being joined may itself call start_thread and would otherwise wait for the lock
    // forever.
    std::list<OwnedThread> threads = m_threads.with_lock([](Threads& owned) {
        owned.closed = true;
        return std::move(owned.list);
    });
    // All threads are asked to stop before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& owned : threads)
        owned.thread.request_stop();
    running_recordings.with_lock([](FlagMap& flags) {
        for (auto& [id, flag] : flags)
            flag->exchange(true);
    });
    running_downloads.with_lock([](FlagMap& flags) {
        for (auto& [id, flag] : flags)
            flag->exchange(true);
    });
    threads.clear(); // joins each
}

Result<void, std::string> Recorder::start_thread(std::string name, std::function<void(std::stop_token)> body)
{
    // Declared outside the lock so that the finished threads moved into it are joined after the
    // lock is released.
    std::list<OwnedThread> ended;
    auto started = m_threads.with_lock([&](Threads& owned) -> Result<void, std::string> {
        // Threads that have finished their body are joined here, outside the lock.
        for (auto it = owned.list.begin(); it != owned.list.end();) {
            // Taken before the splice, which moves the node into `ended`; advancing `it`
            // afterwards would walk the wrong list.
            auto next = std::next(it);
            if (*it->ended)
                ended.splice(ended.end(), owned.list, it);
            it = next;
        }
        // Checked under the same lock that shutdown uses to set it, so no thread can be added
        // after shutdown has taken the list.
        if (owned.closed)
            return std::unexpected(std::string("the application is shutting down"));
        OwnedThread thread;
        try {
            // The lambda holds its own reference to the `ended` flag, which therefore stays valid
            // while the OwnedThread is moved into the list. The flag is set as the last step, so
            // joining a thread marked as ended takes hardly any time.
            thread.thread
                = std::jthread([name, body = std::move(body), done = thread.ended](std::stop_token stop) {
                      diagnostics::run_guarded(name, [&] { body(stop); });
                      *done = true;
                  });
        } catch (const std::system_error& error) {
            return std::unexpected(std::string(error.what()));
        }
        owned.list.push_back(std::move(thread));
        return {};
    });
    ended.clear();
    return started;
}

void Recorder::recording_ended()
{
    // Taking the mutex orders this after a waiter's look at the map, so no wake-up is lost.
    std::lock_guard lock(m_ended_mutex);
    m_ended.notify_all();
}

bool Recorder::wait_recording_ended(std::int64_t id, std::chrono::milliseconds ceiling)
{
    std::unique_lock lock(m_ended_mutex);
    // The condition is tested before the first wait, so an id without a worker returns true at
    // once. It is tested again at the ceiling, and that result is returned. The test locks
    // running_recordings while m_ended_mutex is held, which is why recording_ended must not be
    // called with the map locked.
    return m_ended.wait_for(lock, ceiling, [&] {
        return running_recordings.with_lock([&](const FlagMap& flags) { return !flags.contains(id); });
    });
}

std::filesystem::path media_dir(Recorder& recorder)
{
    // Only the read holds the writer; parsing happens after it is released.
    auto stored
        = recorder.db->with_lock([](data::Connection& writer) { return data::load_setting(writer, "app"); });
    if (stored && *stored) {
        // With exceptions turned off, malformed text gives a discarded value that is not an
        // object, so it leads to the default folder just as a missing row does.
        auto app = nlohmann::json::parse(**stored, nullptr, false);
        if (app.is_object()) {
            auto found = app.find("mediaDir");
            if (found != app.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
                return std::filesystem::path(found->get<std::string>());
        }
    }
    return util::default_media_dir();
}

std::filesystem::path shown_media_dir(Recorder& recorder)
{
    auto folder = media_dir(recorder);
    if (auto refusal = util::page_folder_refusal(folder, util::private_folders())) {
        diagnostics::log_warn(LOG_TARGET, "media folder {} {}; using the default", folder.string(),
            util::folder_refusal_text(*refusal));
        folder = util::default_media_dir();
    }
    return folder;
}

void allow_media_dir_scope(Recorder& recorder)
{
    // Without a scope the setting is not even read. Otherwise the folder is worked out anew on
    // each call, so a changed "mediaDir" is picked up by calling this again.
    if (recorder.asset_scope)
        recorder.asset_scope->set_folder(shown_media_dir(recorder));
}

std::int64_t now_ms(const Recorder& recorder)
{
    return recorder.clock->unix_ms();
}

void emit_recordings_changed(const Recorder& recorder)
{
    emit(recorder, "recordings://changed");
}

void emit_downloads_changed(const Recorder& recorder)
{
    emit(recorder, "downloads://changed");
}

} // namespace vexa::recording
