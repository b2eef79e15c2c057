#include "desktop/idle_inhibit.h"

namespace vexa::desktop {
namespace {

constexpr const char* SERVICE = "org.freedesktop.ScreenSaver";
constexpr const char* PATH = "/org/freedesktop/ScreenSaver";
constexpr const char* REASON = "Vexa Player is playing video";

} // namespace

IdleInhibit::IdleInhibit()
    : m_cancellable(GObjectHolder<GCancellable>::adopt(g_cancellable_new()))
{
}

IdleInhibit::~IdleInhibit()
{
    g_cancellable_cancel(m_cancellable.get());
    if (m_held == Held::Yes)
        release();
}

void IdleInhibit::set_connection(GDBusConnection* connection)
{
    if (m_connection || connection == nullptr)
        return;
    m_connection = GObjectHolder<GDBusConnection>::retain(connection);
    apply();
}

void IdleInhibit::set_wanted(bool wanted)
{
    m_wanted = wanted;
    apply();
}

void IdleInhibit::apply()
{
    if (!m_connection)
        return;
    if (m_wanted && m_held == Held::No) {
        m_held = Held::Requesting;
        g_dbus_connection_call(m_connection.get(), SERVICE, PATH, SERVICE, "Inhibit",
            g_variant_new("(ss)", "Vexa Player", REASON), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            m_cancellable.get(), &IdleInhibit::on_inhibit_reply, this);
    } else if (!m_wanted && m_held == Held::Yes) {
        release();
    }
}

void IdleInhibit::release()
{
    g_dbus_connection_call(m_connection.get(), SERVICE, PATH, SERVICE, "UnInhibit",
        g_variant_new("(u)", m_cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    m_held = Held::No;
    m_cookie = 0;
}

void IdleInhibit::on_inhibit_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
    GErrorHolder error(raw_error);
    // Cancelled: the owner is gone, so `data` must not be touched.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto* self = static_cast<IdleInhibit*>(data);
    // Refused (no screensaver service, say): nothing is held, and no word of it, since every
    // later update while video plays asks again.
    if (reply == nullptr) {
        self->m_held = Held::No;
        return;
    }
    g_variant_get(reply, "(u)", &self->m_cookie);
    g_variant_unref(reply);
    self->m_held = Held::Yes;
    // The wish may have changed while the request was on its way.
    self->apply();
}

} // namespace vexa::desktop
