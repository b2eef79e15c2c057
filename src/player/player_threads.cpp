#include "player/player_threads.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "diagnostics/crash_report.h"
#include "player/player.h"
#include "player/player_events.h"
#include "player/player_load.h"
#include "player/player_registry.h"
#include "player/subtitle_choice.h"

namespace vexa::player {

PlayerThreads::~PlayerThreads()
{
    request_stop();
    // The event thread first: until it ends it may start audio checks.
    if (m_events.joinable())
        m_events.join();
    if (m_stall.joinable())
        m_stall.join();
    m_audio_checks.clear();
}

Result<void, std::string> PlayerThreads::start(
    Player& player, std::shared_ptr<commands::EventSink> events)
{
    const std::uint32_t id = player.id;
    try {
        m_stall = std::jthread([this, mpv = player.mpv, id, name = fmt::format("mpv-stall-{}", id)] {
            diagnostics::run_guarded(name, [&] { stall_watchdog(m_stop.get_token(), mpv, id); });
        });
    } catch (const std::system_error&) {
        // The player plays without its stall watchdog.
    }
    EventThreadContext context { .events = std::move(events),
        .mpv = player.mpv,
        .id = id,
        .on_file_loaded = [this, mpv = player.mpv, id] { start_audio_check(mpv, id); },
        .on_start_file = [&player](std::int64_t entry) { on_stream_started(player, entry); },
        .on_playback_restart = [&player] { on_playback_restarted(player); },
        .on_preloaded = [&player] { choose_subtitle_before_selection(player); },
        .on_stop = [&player] { stop_player_stream(player); },
        .loads = &player.loads };
    try {
        m_events
            = std::jthread([this, context = std::move(context), name = fmt::format("mpv-events-{}", id)] {
                  diagnostics::run_guarded(name, [&] { mpv_event_loop(m_stop.get_token(), context); });
                  // With the handle gone there is nothing left to watch.
                  m_stop.request_stop();
                  std::lock_guard lock(m_ended_mutex);
                  m_ended = true;
                  m_ended_changed.notify_all();
              });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

bool PlayerThreads::wait_ended_until(std::chrono::steady_clock::time_point deadline) const
{
    std::unique_lock lock(m_ended_mutex);
    return m_ended_changed.wait_until(lock, deadline, [&] { return m_ended; });
}

bool PlayerThreads::ended() const
{
    std::lock_guard lock(m_ended_mutex);
    return m_ended;
}

void PlayerThreads::start_audio_check(const MpvHandle& mpv, std::uint32_t id)
{
    // Checks that have ended are joined here, at once; a file loaded while an earlier check
    // still waits gets a check of its own, as each load does.
    std::erase_if(m_audio_checks, [](const AudioCheck& check) { return check.done->load(); });
    // Room first: a running check must not be joined because its slot could not be made.
    m_audio_checks.reserve(m_audio_checks.size() + 1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::jthread thread([this, mpv, id, done, name = fmt::format("mpv-audio-{}", id)] {
            diagnostics::run_guarded(name, [&] {
                MpvPropertySource source(mpv);
                audio_diagnostics(source, id, {}, m_stop.get_token());
            });
            done->store(true);
        });
        m_audio_checks.push_back({ std::move(thread), std::move(done) });
    } catch (const std::system_error&) {
        // The check is a diagnostic; the player plays without it.
    }
}

} // namespace vexa::player
