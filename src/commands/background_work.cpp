/*
 * Keeps a list of running work under one mutex: beginning adds an entry and hands out a ticket,
 * and the ticket's end removes that entry by id and wakes the waiters once the list is empty.
 */
#include "commands/background_work.h"

#include "commands/call.h"
#include "commands/state_registry.h"

#include <algorithm>

namespace vexa::commands {

BackgroundWork::Ticket::Ticket(Ticket&& other) noexcept
    : m_owner(other.m_owner)
    , m_id(other.m_id)
{
    // Leaves one owner for the id, so the moved-from ticket ends nothing when destroyed.
    other.m_owner = nullptr;
}

BackgroundWork::Ticket& BackgroundWork::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        // Work already held ends before the other is taken over; without the self-check, a
        // self-move would end its own work.
        release();
        m_owner = other.m_owner;
        m_id = other.m_id;
        other.m_owner = nullptr;
    }
    return *this;
}

BackgroundWork::Ticket::~Ticket()
{
    release();
}

void BackgroundWork::Ticket::release() noexcept
{
    if (m_owner != nullptr)
        m_owner->end(m_id);
    m_owner = nullptr;
}

BackgroundWork::Ticket BackgroundWork::begin(std::string name)
{
    std::lock_guard lock(m_mutex);
    // Ids come from a counter, so two works of the same name stay distinct.
    std::size_t id = m_next_id++;
    m_running.emplace_back(id, std::move(name));
    return Ticket(this, id);
}

void BackgroundWork::end(std::size_t id) noexcept
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_running, [id](const auto& entry) { return entry.first == id; });
    if (m_running.empty())
        m_idle.notify_all();
}

bool BackgroundWork::wait_idle_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before waiting, so an idle tracker gives true even after the
    // deadline.
    return m_idle.wait_until(lock, deadline, [&] { return m_running.empty(); });
}

std::vector<std::string> BackgroundWork::running() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& entry : m_running)
        names.push_back(entry.second);
    return names;
}

BackgroundWork::Ticket begin_background_work(const Call& call, std::string name)
{
    if (call.context.states == nullptr)
        return {};
    auto tracker = call.context.states->get<BackgroundWork>();
    if (!tracker)
        return {};
    // The ticket keeps a raw pointer, so the registry, not this local one, must keep the tracker
    // alive.
    return tracker->begin(std::move(name));
}

} // namespace vexa::commands
