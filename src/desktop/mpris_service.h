// The desktop's media controls: the player's state published over MPRIS 2 on the session
// bus (org.mpris.MediaPlayer2.vexa_player), and the controls' requests turned into the
// page's media actions. Main thread only; the bus is reached asynchronously, and a state
// set before it is reached is published once it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "app/desktop_shell.h"
#include "desktop/gobject_holder.h"

namespace vexa::desktop {

class MprisService {
public:
    // command: a media action for the page ({action} or {action: "seek", position});
    // raise: bring the main window forward.
    MprisService(std::function<void(nlohmann::json command)> command, std::function<void()> raise);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Starts owning the bus name on the connection; a second call changes nothing.
    void publish(GDBusConnection* connection);

    void set_state(const app::MediaState& state);

private:
    static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
        const char* interface, const char* property, GError** error, gpointer self);

    void player_method(const std::string& method, GVariant* parameters);
    GVariant* player_property(const std::string& name) const;
    GVariant* metadata() const;
    std::string track_path() const;
    bool seekable() const;
    void announce_player_changes() const;

    std::function<void(nlohmann::json)> m_command;
    std::function<void()> m_raise;

    app::MediaState m_state;
    std::uint64_t m_track = 0; // counts titles, so that a new item gets a new track id

    GObjectHolder<GDBusConnection> m_connection;
    GDBusNodeInfo* m_node = nullptr;
    unsigned m_root_id = 0;
    unsigned m_player_id = 0;
    unsigned m_name_id = 0;
};

} // namespace vexa::desktop
