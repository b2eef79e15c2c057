// A value and the mutex that protects it, reachable only through with_lock(), so that
// unlocked access cannot be written. Any thread may call it; never call out while inside.
#pragma once

#include <mutex>
#include <utility>

namespace vexa::util {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    template <typename Fn>
    decltype(auto) with_lock(Fn&& fn)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Fn>(fn)(m_value);
    }

    template <typename Fn>
    decltype(auto) with_lock(Fn&& fn) const
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Fn>(fn)(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

} // namespace vexa::util
