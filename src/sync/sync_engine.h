// The sync engine: one thread, "sync-engine", that decides when the outbox is pushed, when the
// group's changes are pulled, how a failing push backs off, and seeds a newly created group
// from this device's library once. Everything else reaches it through the SyncHandle's command
// codes. The timing lives in SyncEngineLoop, a plain object driven by the thread (and by tests
// with a clock of their own); SyncEngine owns the thread and its channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "sync/sync_exchange.h"
#include "sync/sync_handle.h"
#include "util/expected.h"

namespace vexa::sync {

// The engine's clocks: deadlines on the monotonic one, the poll jitter from the wall clock.
struct EngineClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::int64_t()> unix_ms;
};

EngineClock system_engine_clock();

// The time until the next timed pull: 15 s, or 60 s after 20 empty pulls in a row, with a
// jitter of -20 % to +20 % taken from the wall clock's milliseconds.
std::chrono::nanoseconds sync_poll_interval(std::uint32_t empty_pulls, std::int64_t now_unix_ms);

// What the loop runs; the engine's are the procedures below on the handle.
struct EngineSteps {
    std::function<PushAttempt()> push;
    std::function<PullResult()> pull; // nothing received when not in a group
    std::function<std::int64_t()> cursor; // the stored membership's cursor
    // Begins (or joins) the replay of the group's records for the loaded playlists, then pulls.
    std::function<PullResult()> playlist_imported;
    std::function<void()> group_created; // seeds once, when due
};

// The engine's timing, without a thread: the thread waits wait_time() for a command, hands it to
// handle(), then calls check(). Engine-thread only.
class SyncEngineLoop {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // `foreground` is the handle's flag, which the Foreground codes set.
    SyncEngineLoop(EngineSteps steps, EngineClock clock, std::atomic<bool>& foreground);

    // Never less than 50 ms, so due deadlines cannot make the thread spin.
    std::chrono::nanoseconds wait_time() const;
    void handle(SyncCommand command);
    // The push check, then the pull check.
    void check();

    std::optional<TimePoint> push_deadline() const { return m_push_deadline; }
    TimePoint pull_deadline() const { return m_pull_deadline; }
    std::uint32_t failed_pushes() const { return m_failed_pushes; }
    std::uint32_t empty_pulls() const { return m_empty_pulls; }
    std::uint32_t capped_pulls() const { return m_capped_pulls; }

private:
    void after_push(const PushAttempt& attempt);
    // After any pull: a pull that left records on the service (it was capped) is followed by
    // a back-off before the next, whatever asks for it.
    void after_pull(const PullResult& result);
    bool resting() const;
    // Sets the pull deadline, never before the end of a back-off.
    void schedule_pull(TimePoint at);
    std::chrono::nanoseconds poll_interval() const;

    EngineSteps m_steps;
    EngineClock m_clock;
    std::atomic<bool>& m_foreground;
    std::optional<TimePoint> m_push_deadline;
    TimePoint m_pull_deadline;
    std::optional<TimePoint> m_pull_rest_until; // set after a capped pull
    std::uint32_t m_failed_pushes = 0;
    std::uint32_t m_empty_pulls = 0;
    std::uint32_t m_capped_pulls = 0; // in a row
};

// The steps of the engine on the handle; requests end early once `stop` is requested.
EngineSteps engine_steps(std::shared_ptr<SyncHandle> handle, std::stop_token stop);

// Queues the whole library of this device (favourites, hidden lists and orders of every synced
// playlist, movie and episode progress of the last 90 days, the settings) through the change
// hooks, then marks the membership seeded and asks for a push, unless the device is no longer
// in that group. Answers whether it completed.
bool seed_sync_group(SyncHandle& handle, SyncMembership membership);

class SyncEngine {
public:
    // Installs the engine's sender in the handle and starts "sync-engine"; fails with
    // "spawn sync engine" when the thread cannot be made.
    [[nodiscard]] static Result<std::unique_ptr<SyncEngine>, std::string> start(
        std::shared_ptr<SyncHandle> handle, EngineClock clock = system_engine_clock());

    // Takes the sender back, closes the channel, ends running requests and joins the thread.
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

private:
    SyncEngine() = default;

    std::shared_ptr<SyncHandle> m_handle;
    std::shared_ptr<SyncCommandChannel> m_channel;
    std::jthread m_thread; // last: joined before the members above go
};

} // namespace vexa::sync
