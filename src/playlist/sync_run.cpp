#include "playlist/sync_run.h"

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "commands/background_work.h"
#include "commands/event_sink.h"
#include "data/playlist.h"
#include "demo/demo_catalog.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "playlist/m3u_load.h"
#include "playlist/playlist_counts.h"
#include "playlist/sync_progress.h"
#include "playlist/sync_state_events.h"
#include "playlist/xtream_load.h"
#include "util/stop_wait.h"
#include "util/utf8.h"

namespace vexa::playlist {
namespace {

std::atomic<std::int64_t> s_retry_pause_ms { 2000 };

// The load-running flag, held from the start of the run until released; a run that ends
// abnormally releases it on the way out, so that later loads are not refused for good.
class RunningFlag {
public:
    explicit RunningFlag(std::atomic<bool>& flag)
        : m_flag(flag)
    {
    }
    ~RunningFlag() { release(); }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

    void release()
    {
        if (m_held)
            m_flag.store(false);
        m_held = false;
    }

private:
    std::atomic<bool>& m_flag;
    bool m_held = true;
};

LoadOutcome run_demo_load(
    data::PlaylistLoadControl& control, commands::EventSink* events, std::int64_t playlist_id)
{
    if (auto seeded = demo::seed_demo_guide(*control.writer); !seeded)
        return std::unexpected(data::app_error_text(seeded.error()));
    auto counts = control.writer->with_lock(
        [&](data::Connection& db) { return count_playlist_items(db, playlist_id); });
    if (!counts)
        return std::unexpected(data::app_error_text(counts.error()));
    emit_sync_state(control, events,
        done_sync_state(playlist_id, static_cast<std::uint64_t>(counts->live),
            static_cast<std::uint64_t>(counts->vod), static_cast<std::uint64_t>(counts->series), false));
    return std::optional<guide::EpgSource>();
}

LoadOutcome run_m3u_attempts(data::PlaylistLoadControl& control, commands::EventSink* events,
    const data::Playlist& playlist, const std::string& address, SyncProgress& progress, std::stop_token stop)
{
    LoadOutcome outcome;
    for (int attempt = 1;; ++attempt) {
        outcome = sync_m3u(control, events, playlist, address, progress);
        if (outcome)
            return outcome;
        if (control.cancel->load())
            return std::unexpected(std::string(CANCELLED_TEXT));
        if (attempt == M3U_ATTEMPTS)
            return outcome;
        std::string message = retry_message(outcome.error(), attempt + 1);
        progress.update_and_publish([&](SyncProgress::Fields& fields) {
            fields = SyncProgress::Fields { .message = std::move(message) };
            return true;
        });
        // A cancel does not cut the pause short (the next attempt's first item notices it);
        // a stop request, which also sets the cancel flag, does.
        if (util::stop_requested_within(stop, std::chrono::milliseconds(s_retry_pause_ms.load())))
            return std::unexpected(std::string(CANCELLED_TEXT));
    }
}

// Every kind of load that names a guide source ends here, so the guide follows each the same way.
void import_guide_after_load(const SyncServices& services, std::int64_t playlist_id,
    const std::optional<guide::EpgSource>& guide_source, std::stop_token stop)
{
    if (guide_source && services.import_guide)
        services.import_guide(playlist_id, std::move(stop));
}

} // namespace

std::string retry_message(std::string_view failure, int attempt)
{
    return fmt::format(
        "{} \u2192 Retrying ({}/{})...", util::shorten_outside_text(failure, 60), attempt, M3U_ATTEMPTS);
}

void set_retry_pause_for_testing(std::chrono::milliseconds pause)
{
    s_retry_pause_ms.store(pause.count());
}

void run_playlist_sync(data::PlaylistLoadControl& control, const data::Playlist& playlist,
    const SyncServices& services, std::stop_token stop)
{
    const auto started = std::chrono::steady_clock::now();
    RunningFlag running(control.running);
    // Every step of the load, the download included, watches the cancel flag.
    std::stop_callback cancel_on_stop(stop, [cancel = control.cancel] { cancel->store(true); });
    commands::EventSink* events = services.events.get();
    SyncProgress progress(playlist.id,
        [&control, events](const data::SyncState& state) { emit_sync_state(control, events, state); });

    LoadOutcome outcome;
    try {
        if (playlist.kind == data::PlaylistKind::Xtream)
            outcome = sync_xtream(control, events, services.panel_categories.get(), playlist, progress);
        else if (!playlist.url)
            outcome = std::unexpected(std::string(NO_URL_TEXT));
        else if (*playlist.url == DEMO_PLAYLIST_URL)
            outcome = run_demo_load(control, events, playlist.id);
        else if (!data::is_loadable_playlist_address(*playlist.url))
            // Stored before adds were checked, or by hand: no attempt could ever reach it.
            outcome = std::unexpected(std::string(data::INVALID_PLAYLIST_ADDRESS_TEXT));
        else
            outcome = run_m3u_attempts(control, events, playlist, *playlist.url, progress, stop);
    } catch (const std::exception& error) {
        // A load that breaks off still ends: the page gets its error state and the next load
        // is not refused for good.
        diagnostics::log_error(SYNC_LOG_TARGET, "sync {}: the load stopped: {}", playlist.id, error.what());
        outcome = std::unexpected(std::string(LOAD_STOPPED_TEXT));
    } catch (...) {
        diagnostics::log_error(SYNC_LOG_TARGET, "sync {}: the load stopped", playlist.id);
        outcome = std::unexpected(std::string(LOAD_STOPPED_TEXT));
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    diagnostics::log_info(SYNC_LOG_TARGET, "sync {}: finished in {:.1f} s", playlist.id, seconds);
    if (!outcome) {
        emit_sync_state(control, events, error_sync_state(playlist.id, outcome.error()));
        running.release();
        return;
    }
    if (services.playlist_imported)
        services.playlist_imported(playlist.id);
    running.release();
    import_guide_after_load(services, playlist.id, *outcome, stop);
}

SyncRunner::SyncRunner(std::shared_ptr<data::PlaylistLoadControl> control)
    : m_control(std::move(control))
{
}

SyncRunner::~SyncRunner()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

bool SyncRunner::start(data::Playlist playlist, SyncServices services)
{
    if (m_control->running.exchange(true))
        return false;
    std::lock_guard lock(m_mutex);
    // The last load has released the running flag and is at most finishing its thread. It is
    // joined without a stop request: its stop would set the cancel flag the new load shares.
    if (m_thread.joinable())
        m_thread.join();
    m_control->cancel->store(false);
    const std::string name = fmt::format("sync-{}", playlist.id);
    commands::BackgroundWork::Ticket ticket;
    if (services.background)
        ticket = services.background->begin(name);
    try {
        m_thread = std::jthread([control = m_control, playlist = std::move(playlist),
                                    services = std::move(services), name,
                                    ticket = std::move(ticket)](std::stop_token stop) mutable {
            diagnostics::run_guarded(name, [&] { run_playlist_sync(*control, playlist, services, stop); });
        });
    } catch (const std::system_error& error) {
        // The system refused a thread: no load runs, so later starts must not be refused.
        m_control->running.store(false);
        diagnostics::log_error(
            SYNC_LOG_TARGET, "sync: cannot start the load thread {}: {}", name, error.what());
        return false;
    }
    return true;
}

} // namespace vexa::playlist
