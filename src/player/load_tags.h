// Which load of a player each of its events belongs to. Every load takes the next number before
// libmpv is given it and learns libmpv's playlist entry once libmpv answers; the event thread
// tags start-file and end-file by their entry, and every other event by the entry started last.
// So an event of the stream loaded before (its end, its file loaded, its properties) carries
// that stream's load and is never taken for the load that replaced it. Loads call from command
// workers, the event thread from its own; any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vexa::player {

class LoadTags {
public:
    // A load of the address about to reach libmpv: its number, counting from 1 per player.
    std::uint64_t begin(std::string address = {});
    // The playlist entry libmpv made for the load; none when libmpv could not say, and entries
    // made from now on are then taken for it.
    void learn(std::uint64_t load, std::optional<std::int64_t> entry);
    // The load never reached libmpv's playlist (libmpv refused it).
    void forget(std::uint64_t load);

    // Event thread. The load an entry that libmpv started (it becomes the current one) or ended
    // belongs to; 0 for an entry from before any load, the latest load for entry 0 (a libmpv
    // too old to number them). An entry newer than every known one may belong to a load still
    // waiting for libmpv's answer: the tag then waits until that load learns its entry, a stop
    // request or LEARN_WAIT, whichever comes first (past it the entry goes to that load).
    std::uint64_t started(std::int64_t entry, std::stop_token stop = {});
    std::uint64_t ended(std::int64_t entry, std::stop_token stop = {});
    // Event thread: the load of the entry started last; 0 before any.
    std::uint64_t current() const { return m_current; }
    // The number of the latest load begun; 0 before any.
    std::uint64_t latest() const;
    // The address the load was begun with; empty for load 0 or one long gone.
    std::string address_of(std::uint64_t load) const;

    static constexpr std::chrono::seconds LEARN_WAIT { 2 };

private:
    struct Tie {
        std::uint64_t load = 0;
        std::int64_t first_entry = 0; // libmpv numbers entries upwards: a load's come at or after it
        std::string address;
    };
    struct Pending {
        std::uint64_t load = 0;
        std::int64_t seen_before = 0; // the newest entry the event thread had seen as it began
        std::string address;
    };

    std::uint64_t load_of(std::int64_t entry, std::stop_token stop);
    void tie(std::uint64_t load, std::int64_t first_entry, std::string address);

    // Inside m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable_any m_learned;
    std::uint64_t m_latest = 0;
    std::vector<Pending> m_pending;
    std::deque<Tie> m_ties; // by first entry, the newest MAX_TIES
    std::int64_t m_seen = 0; // the newest entry seen started or ended

    // Event thread only.
    std::uint64_t m_current = 0;
};

} // namespace vexa::player
