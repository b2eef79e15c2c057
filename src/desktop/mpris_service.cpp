/*
 * Keeps a copy of the latest media state and answers D-Bus property reads from it, so a state set
 * before the connection exists is still served later. Each new state is also announced in one
 * PropertiesChanged signal, built by the same function that answers single reads, so both give the
 * same values. Calls from the bus arrive at static callbacks that recover the object from their
 * data pointer and pass playback requests on as JSON commands. Times are seconds in the state and
 * in the commands, but whole microseconds on the bus.
 */
#include "desktop/mpris_service.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "diagnostics/log.h"

namespace vexa::desktop {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::desktop";
constexpr const char* BUS_NAME = "org.mpris.MediaPlayer2.vexa_player";
constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* ROOT_INTERFACE = "org.mpris.MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
// The path MPRIS reserves for "no current track"; a real track must not use it.
constexpr const char* NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr double MICROSECONDS = 1e6;

// The order of the two interfaces matters: publish registers them by index, the root as 0 and the
// player as 1. GDBus checks calls against this text, so a member missing here does not reach the
// callbacks. The properties are all read-only, which is why there is no setter.
constexpr const char* INTROSPECTION = R"xml(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)xml";

// The player's properties that follow the state, announced together on every change.
constexpr const char* CHANGING_PROPERTIES[] = { "PlaybackStatus", "Metadata", "Position", "CanGoNext",
    "CanGoPrevious", "CanPlay", "CanPause", "CanSeek" };

std::int64_t to_microseconds(double seconds)
{
    // Negative input becomes 0, and so does NaN, because std::max returns its first argument when
    // the comparison is false. Rounding keeps a binary fraction just below a whole microsecond
    // from losing one: 1.5 seconds gives 1500000.
    return static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * MICROSECONDS));
}

} // namespace

MprisService::MprisService(std::function<void(nlohmann::json command)> command, std::function<void()> raise)
    : m_command(std::move(command))
    , m_raise(std::move(raise))
{
}

MprisService::~MprisService()
{
    // The name goes first, then the objects. Their callbacks hold a bare pointer to this service,
    // so they must be unregistered before it is gone.
    if (m_name_id != 0)
        g_bus_unown_name(m_name_id);
    if (m_connection) {
        // An id of 0 means that the registration failed or was not reached.
        for (unsigned id : { m_root_id, m_player_id })
            if (id != 0)
                g_dbus_connection_unregister_object(m_connection.get(), id);
    }
    if (m_node != nullptr)
        g_dbus_node_info_unref(m_node);
}

void MprisService::publish(GDBusConnection* connection)
{
    if (m_connection || connection == nullptr)
        return;
    // The reference is kept because the destructor and the change signal use the connection long
    // after this call.
    m_connection = GObjectHolder<GDBusConnection>::retain(connection);
    GError* raw_error = nullptr;
    m_node = g_dbus_node_info_new_for_xml(INTROSPECTION, &raw_error);
    GErrorHolder error(raw_error);
    if (m_node == nullptr) {
        diagnostics::log_warn(LOG_TARGET, "media controls: {}", error ? error->message : "no interface");
        return;
    }
    // The null third entry is the property setter, which read-only properties do not need.
    static const GDBusInterfaceVTable vtable
        = { &MprisService::on_method_call, &MprisService::on_get_property, nullptr, { nullptr } };
    // Both objects are registered before the name is requested, so that a client that sees the
    // name appear finds them in place. A failed registration returns 0, which later keeps
    // announce_player_changes silent.
    m_root_id = g_dbus_connection_register_object(
        connection, OBJECT_PATH, m_node->interfaces[0], &vtable, this, nullptr, nullptr);
    m_player_id = g_dbus_connection_register_object(
        connection, OBJECT_PATH, m_node->interfaces[1], &vtable, this, nullptr, nullptr);
    // Another player of ours on the same bus keeps the name; this one then stays unlisted.
    m_name_id = g_bus_own_name_on_connection(
        connection, BUS_NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr, nullptr, nullptr);
}

void MprisService::set_state(const app::MediaState& state)
{
    // Compared before the new state is stored. Starting "A" from idle raises the counter to 1 and
    // changing to "B" raises it to 2, while pausing "B" leaves it at 2. Going idle and then active
    // again counts as a new track even under the same title.
    if (state.active && (!m_state.active || state.title != m_state.title))
        ++m_track;
    m_state = state;
    announce_player_changes();
}

std::string MprisService::track_path() const
{
    // With the counter at 3 the path ends in "/track/3"; without an active item it is the reserved
    // one.
    return m_state.active ? fmt::format("/org/vexa/player/track/{}", m_track) : std::string(NO_TRACK);
}

// A position means something only for an item of known length; a live channel has none.
bool MprisService::seekable() const
{
    return m_state.active && !m_state.live && m_state.duration > 0;
}

// Returns a floating reference, which the caller or the container it is added to takes over. The
// track id is present even when nothing is loaded; the other entries need an active item.
GVariant* MprisService::metadata() const
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const std::string track = track_path();
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(track.c_str()));
    if (m_state.active) {
        g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(m_state.title.c_str()));
        if (!m_state.subtitle.empty()) {
            // MPRIS defines the artist as a list of strings, so the single subtitle is sent as a
            // list of one.
            const char* artists[] = { m_state.subtitle.c_str(), nullptr };
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
        }
        // The length is left out, not sent as 0, when the item is live or its duration is unknown.
        if (seekable())
            g_variant_builder_add(
                &builder, "{sv}", "mpris:length", g_variant_new_int64(to_microseconds(m_state.duration)));
    }
    return g_variant_builder_end(&builder);
}

// The chain ends in a boolean for whatever name is left. A property added to the introspection
// text with another type needs its own branch here, or it is answered with the wrong type.
GVariant* MprisService::player_property(const std::string& name) const
{
    // Inactive is tested first, so a playing flag left set on an inactive state still reads as
    // "Stopped".
    if (name == "PlaybackStatus")
        return g_variant_new_string(!m_state.active ? "Stopped" : m_state.playing ? "Playing" : "Paused");
    if (name == "Metadata")
        return metadata();
    if (name == "Position")
        return g_variant_new_int64(seekable() ? to_microseconds(m_state.position) : 0);
    if (name == "Rate" || name == "Volume" || name == "MinimumRate" || name == "MaximumRate")
        return g_variant_new_double(1.0);
    if (name == "CanSeek")
        return g_variant_new_boolean(seekable());
    if (name == "CanControl")
        return g_variant_new_boolean(TRUE);
    // CanGoNext, CanGoPrevious, CanPlay, CanPause: the page acts only on a loaded item.
    return g_variant_new_boolean(m_state.active);
}

void MprisService::announce_player_changes() const
{
    // Nothing is lost by returning here: the state is already stored, and clients read it once the
    // object is registered.
    if (!m_connection || m_player_id == 0)
        return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : CHANGING_PROPERTIES)
        g_variant_builder_add(&changed, "{sv}", name, player_property(name));
    // The null destination broadcasts the signal. The builder fills the a{sv} part and is consumed
    // by the call; the last null stands for an empty list of invalidated properties, since the new
    // values are all sent along.
    g_dbus_connection_emit_signal(m_connection.get(), nullptr, OBJECT_PATH, "org.freedesktop.DBus.Properties",
        "PropertiesChanged", g_variant_new("(sa{sv}as)", PLAYER_INTERFACE, &changed, nullptr), nullptr);
}

void MprisService::player_method(const std::string& method, GVariant* parameters)
{
    // The page's media actions. Stop has none: pausing is the nearest the page offers. A
    // relative Seek is not served: the page reports its position only every 15 seconds,
    // so a target computed here could land that far off.
    if (method == "PlayPause") {
        m_command({ { "action", "toggle" } });
    } else if (method == "Play") {
        m_command({ { "action", "play" } });
    } else if (method == "Pause" || method == "Stop") {
        m_command({ { "action", "pause" } });
    } else if (method == "Next") {
        m_command({ { "action", "next" } });
    } else if (method == "Previous") {
        m_command({ { "action", "previous" } });
    } else if (method == "SetPosition") {
        const char* track = nullptr;
        gint64 position = 0;
        // "&o" borrows the string from parameters, so track must not outlive them. The "x" writes
        // 64 bits, hence gint64.
        g_variant_get(parameters, "(&ox)", &track, &position);
        // A request for another track, or outside the item, is ignored as MPRIS asks.
        const bool in_item = position >= 0 && position <= to_microseconds(m_state.duration);
        // For a 200-second item a position of 30000000 passes and is sent as 30.0 seconds, while
        // 200000001 is ignored. The track check drops a request made for an item that has since
        // been replaced.
        if (seekable() && track_path() == track && in_item)
            m_command({ { "action", "seek" }, { "position", static_cast<double>(position) / MICROSECONDS } });
    }
}

// Each path must answer the invocation exactly once, or the caller waits until its timeout.
// Answering also gives up the invocation, so nothing may use it afterwards.
void MprisService::on_method_call(GDBusConnection*, const char*, const char*, const char* interface,
    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<MprisService*>(data);
    const std::string name(method);
    if (std::string_view(interface) == ROOT_INTERFACE) {
        // Quitting is the user's to do in the window.
        if (name == "Raise")
            self->m_raise();
    } else if (name == "OpenUri") {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.NotSupported", "opening addresses is not supported");
        return;
    } else {
        self->player_method(name, parameters);
    }
    // A null value is an empty reply, which fits because no method in the introspection text has
    // an output argument. Requests that were ignored get it too.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* MprisService::on_get_property(GDBusConnection*, const char*, const char*, const char* interface,
    const char* property, GError**, gpointer data)
{
    const auto* self = static_cast<MprisService*>(data);
    const std::string name(property);
    // The interface decides first, so the names below belong to the root interface alone.
    if (std::string_view(interface) == PLAYER_INTERFACE)
        return self->player_property(name);
    if (name == "Identity")
        return g_variant_new_string("Vexa Player");
    if (name == "CanRaise")
        return g_variant_new_boolean(TRUE);
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
        return g_variant_new_strv(nullptr, 0);
    // CanQuit, HasTrackList.
    return g_variant_new_boolean(FALSE);
}

} // namespace vexa::desktop
