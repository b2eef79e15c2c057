// Keeping the display awake while video plays: one inhibit of the desktop's screensaver
// (org.freedesktop.ScreenSaver on the session bus) held exactly while it is wanted, never
// two. Main thread only; the bus calls are asynchronous, and a change of mind while a
// request is on its way is settled when its reply arrives.
#pragma once

#include <cstdint>

#include <gio/gio.h>

#include "desktop/gobject_holder.h"

namespace vexa::desktop {

class IdleInhibit {
public:
    IdleInhibit();
    // Releases a held inhibit; a request still on its way is cancelled.
    ~IdleInhibit();
    IdleInhibit(const IdleInhibit&) = delete;
    IdleInhibit& operator=(const IdleInhibit&) = delete;

    // The bus to ask; a wish made before it is known is applied now.
    void set_connection(GDBusConnection* connection);

    // Takes or releases the inhibit. A failed request holds nothing; the next wish to hold
    // tries again.
    void set_wanted(bool wanted);

private:
    enum class Held { No, Requesting, Yes };

    static void on_inhibit_reply(GObject* source, GAsyncResult* result, gpointer self);
    void apply();
    void release();

    GObjectHolder<GDBusConnection> m_connection;
    GObjectHolder<GCancellable> m_cancellable;
    bool m_wanted = false;
    Held m_held = Held::No;
    std::uint32_t m_cookie = 0;
};

} // namespace vexa::desktop
