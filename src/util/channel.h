// A bounded multi-producer, multi-consumer queue between threads. send() fails once the
// channel is closed; every receive waits with a deadline, and close() wakes all waiters,
// so a shutdown can never hang on a channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

namespace vexa::util {

enum class ReceiveStatus { Value, TimedOut, Closed };

template <typename T>
class Channel {
public:
    explicit Channel(std::size_t capacity = 1024) : m_capacity(capacity == 0 ? 1 : capacity) {}

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Blocks while the channel is full, until the deadline. Returns false when the channel is
    // closed or the deadline passed; the value is then dropped.
    template <typename Clock, typename Duration>
    bool send_until(T value, std::chrono::time_point<Clock, Duration> deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_not_full.wait_until(lock, deadline, [&] { return m_closed || m_items.size() < m_capacity; }))
            return false;
        if (m_closed)
            return false;
        m_items.push_back(std::move(value));
        m_not_empty.notify_one();
        return true;
    }

    // Waits at most one minute for room: a consumer that stalls that long is a fault.
    bool send(T value) { return send_until(std::move(value), std::chrono::steady_clock::now() + std::chrono::minutes(1)); }

    // Never blocks: false when full or closed.
    bool try_send(T value)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_items.size() >= m_capacity)
            return false;
        m_items.push_back(std::move(value));
        m_not_empty.notify_one();
        return true;
    }

    struct Received {
        ReceiveStatus status = ReceiveStatus::Closed;
        std::optional<T> value;
    };

    // Values still queued at close() are handed out before Closed is reported.
    template <typename Clock, typename Duration>
    Received receive_until(std::chrono::time_point<Clock, Duration> deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_not_empty.wait_until(lock, deadline, [&] { return m_closed || !m_items.empty(); }))
            return { ReceiveStatus::TimedOut, std::nullopt };
        if (m_items.empty())
            return { ReceiveStatus::Closed, std::nullopt };
        Received out{ ReceiveStatus::Value, std::move(m_items.front()) };
        m_items.pop_front();
        m_not_full.notify_one();
        return out;
    }

    std::optional<T> try_receive()
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return std::nullopt;
        std::optional<T> out(std::move(m_items.front()));
        m_items.pop_front();
        m_not_full.notify_one();
        return out;
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_not_empty.notify_all();
        m_not_full.notify_all();
    }

    bool closed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_not_empty;
    std::condition_variable m_not_full;
    std::deque<T> m_items;
    bool m_closed = false;
};

} // namespace vexa::util
