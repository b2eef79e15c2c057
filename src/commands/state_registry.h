// Shared state objects (AppState, PlayerRegistry, ...), registered once at setup and
// fetched by type from any thread. A second registration of a type keeps the first.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vexa::commands {

class StateRegistry {
public:
    template <typename T>
    void manage(std::shared_ptr<T> state)
    {
        std::lock_guard lock(m_mutex);
        m_states.try_emplace(std::type_index(typeid(T)), std::move(state));
    }

    // nullptr when the type was never registered.
    template <typename T>
    std::shared_ptr<T> get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end())
            return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::any> m_states;
};

} // namespace vexa::commands
