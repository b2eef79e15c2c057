// Counts the background work that commands start and that outlives their answer (a
// playlist load, a guide import, a download), so that a headless caller (vexa-dev) can wait
// for it to end. Work registers by holding a ticket for as long as it runs; the tracker is
// a shared state object, and any thread may use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vexa::commands {

struct Call;

class BackgroundWork {
public:
    // Held by the work while it runs; the work ends when the ticket is destroyed. An empty
    // ticket (no tracker) does nothing. Move it into the thread that does the work.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

    private:
        friend class BackgroundWork;
        Ticket(BackgroundWork* owner, std::size_t id)
            : m_owner(owner)
            , m_id(id)
        {
        }
        void release() noexcept;
        BackgroundWork* m_owner = nullptr;
        std::size_t m_id = 0;
    };

    BackgroundWork() = default;
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // `name` is shown while waiting ("sync-3"). The tracker must outlive the ticket.
    [[nodiscard]] Ticket begin(std::string name);

    // True once no work runs; false when the deadline passed first.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

    // The names of the work running now.
    std::vector<std::string> running() const;

private:
    void end(std::size_t id) noexcept;

    // Inside m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<std::pair<std::size_t, std::string>> m_running;
    std::size_t m_next_id = 1;
};

// A ticket from the tracker registered with the call's shared state, or an empty ticket
// when none is registered (tests, a shell that never waits).
[[nodiscard]] BackgroundWork::Ticket begin_background_work(const Call& call, std::string name);

} // namespace vexa::commands
