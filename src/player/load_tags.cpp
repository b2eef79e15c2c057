#include "player/load_tags.h"

#include <algorithm>

namespace vexa::player {

namespace {

// Late events come from the few streams just replaced; older loads are long done.
constexpr std::size_t MAX_TIES = 16;

} // namespace

std::uint64_t LoadTags::begin(std::string address)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t load = ++m_latest;
    m_pending.push_back({ load, m_seen, std::move(address) });
    return load;
}

void LoadTags::learn(std::uint64_t load, std::optional<std::int64_t> entry)
{
    {
        std::lock_guard lock(m_mutex);
        auto pending = std::find_if(
            m_pending.begin(), m_pending.end(), [&](const Pending& item) { return item.load == load; });
        if (pending == m_pending.end())
            return;
        // Without libmpv's word, any entry made after the load began is taken for it.
        tie(load, entry.value_or(pending->seen_before + 1), std::move(pending->address));
        m_pending.erase(pending);
    }
    m_learned.notify_all();
}

void LoadTags::forget(std::uint64_t load)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_pending, [&](const Pending& item) { return item.load == load; });
    }
    m_learned.notify_all();
}

void LoadTags::tie(std::uint64_t load, std::int64_t first_entry, std::string address)
{
    auto at = std::upper_bound(m_ties.begin(), m_ties.end(), first_entry,
        [](std::int64_t entry, const Tie& tie) { return entry < tie.first_entry; });
    m_ties.insert(at, { load, first_entry, std::move(address) });
    while (m_ties.size() > MAX_TIES)
        m_ties.pop_front();
}

std::uint64_t LoadTags::load_of(std::int64_t entry, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    if (entry <= 0)
        return m_latest;
    m_seen = std::max(m_seen, entry);
    // An entry at or below a known load's first one is settled by the loads known; a newer one
    // may be the very entry of a load whose answer from libmpv is still on its way (libmpv
    // starts it on its own thread and may report it first).
    auto settled = [&] {
        const bool older_than_pending = std::all_of(m_pending.begin(), m_pending.end(),
            [&](const Pending& pending) { return entry <= pending.seen_before; });
        return older_than_pending || (!m_ties.empty() && entry <= m_ties.back().first_entry);
    };
    const auto deadline = std::chrono::steady_clock::now() + LEARN_WAIT;
    if (!m_learned.wait_until(lock, stop, deadline, settled)) {
        std::uint64_t newest = 0;
        for (const auto& pending : m_pending)
            newest = std::max(newest, pending.load);
        return newest;
    }
    auto after = std::upper_bound(m_ties.begin(), m_ties.end(), entry,
        [](std::int64_t value, const Tie& tie) { return value < tie.first_entry; });
    return after == m_ties.begin() ? 0 : std::prev(after)->load;
}

std::uint64_t LoadTags::latest() const
{
    std::lock_guard lock(m_mutex);
    return m_latest;
}

std::string LoadTags::address_of(std::uint64_t load) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& tie : m_ties) {
        if (tie.load == load)
            return tie.address;
    }
    for (const auto& pending : m_pending) {
        if (pending.load == load)
            return pending.address;
    }
    return {};
}

std::uint64_t LoadTags::started(std::int64_t entry, std::stop_token stop)
{
    m_current = load_of(entry, stop);
    return m_current;
}

std::uint64_t LoadTags::ended(std::int64_t entry, std::stop_token stop)
{
    return load_of(entry, stop);
}

} // namespace vexa::player
