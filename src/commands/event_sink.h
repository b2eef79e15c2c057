// Events from the core to the page ("sync://state", "player://event", ...). The desktop
// shell, `vexa-dev invoke` and `vexa-dev serve` each install their own delivery; emit()
// may be called from any thread and never blocks on the page. Payloads keep their key order,
// as some events specify it (a plain nlohmann::json converts on the way in).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexa::commands {

class EventSink {
public:
    using Listener = std::function<void(std::string_view name, const nlohmann::ordered_json& payload)>;

    // Listeners are added at start-up, before calls arrive; they must return quickly.
    void add_listener(Listener listener)
    {
        std::lock_guard lock(m_mutex);
        m_listeners.push_back(std::move(listener));
    }

    void emit(std::string_view name, const nlohmann::ordered_json& payload) const
    {
        std::vector<Listener> listeners;
        {
            std::lock_guard lock(m_mutex);
            listeners = m_listeners;
        }
        for (const auto& listener : listeners)
            listener(name, payload);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Listener> m_listeners;
};

} // namespace vexa::commands
