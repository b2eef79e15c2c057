// The threads of one player, owned by it: "mpv-events-{id}" (the only thread that waits on
// libmpv's events, and the one that destroys the handle), "mpv-stall-{id}" (the stall
// watchdog) and "mpv-audio-{id}" (the audio check the event thread starts after each loaded
// file). A stop request has the event thread end the player's stream and ask libmpv to quit;
// that thread ends once libmpv has shut down and the handle is destroyed, the others at once.
// Destroying the owner waits for all of them, so it must not happen on one of these threads,
// nor on the view thread before ended(): the registry keeps removed players until then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "player/mpv_handle.h"
#include "util/expected.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::player {

struct Player;

class PlayerThreads {
public:
    PlayerThreads() = default;
    // Requests stop and joins the event thread, then the watchdog and the audio checks.
    ~PlayerThreads();
    PlayerThreads(const PlayerThreads&) = delete;
    PlayerThreads& operator=(const PlayerThreads&) = delete;

    // Starts the stall watchdog (the player plays without it when the system refuses the
    // thread) and the event thread, which sends the player's events to the sink (none when
    // empty); fails with the system's text when the event thread cannot start. Once, when
    // the player is made; the player owns this object, so the threads use it by reference.
    [[nodiscard]] Result<void, std::string> start(
        Player& player, std::shared_ptr<commands::EventSink> events);

    // Returns at once; any thread.
    void request_stop() { m_stop.request_stop(); }

    // True once the event thread has destroyed the handle and ended; false at the deadline.
    bool wait_ended_until(std::chrono::steady_clock::time_point deadline) const;
    bool ended() const;

private:
    struct AudioCheck {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void start_audio_check(const MpvHandle& mpv, std::uint32_t id);

    // Shared by every thread of the player, so that one request reaches them all.
    std::stop_source m_stop;

    // Inside m_ended_mutex: set by the event thread as its last step.
    mutable std::mutex m_ended_mutex;
    mutable std::condition_variable m_ended_changed;
    bool m_ended = false;

    // Event thread only, and the destructor once that thread is joined.
    std::vector<AudioCheck> m_audio_checks;
    // Set by start(), before the event thread runs.
    std::jthread m_stall;
    std::jthread m_events;
};

} // namespace vexa::player
