// Events from the core to the page ("sync://state", "player://event", ...). The desktop
// shell, `vexa-dev invoke` and `vexa-dev serve` each install their own delivery; emit()
// may be called from any thread and never blocks on the page. Payloads keep their key order,
// as some events specify it (a plain nlohmann::json converts on the way in). No payload leaves
// with a secret the core knows in its texts.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/known_secrets_json.h"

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
        if (diagnostics::holds_known_secret(payload)) {
            nlohmann::ordered_json masked = payload;
            diagnostics::mask_known_secrets_in(masked);
            for (const auto& listener : listeners)
                listener(name, masked);
            return;
        }
        for (const auto& listener : listeners)
            listener(name, payload);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Listener> m_listeners;
};

} // namespace vexa::commands
