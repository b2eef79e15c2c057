// The desktop's side of the page's media state and window requests (app::DesktopShell):
// MPRIS and the idle inhibit for the media state, the main window's geometry for the
// aspect lock. Made on the main thread in setup; its methods may be called from any thread
// and hand their work to the main thread. It lives as long as the core that holds it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/desktop_shell.h"
#include "desktop/gobject_holder.h"
#include "desktop/idle_inhibit.h"
#include "desktop/mpris_service.h"

namespace vexa::desktop {

class GtkDesktopShell final : public app::DesktopShell {
public:
    // media_command: emits media://command with the payload. Starts reaching the session bus.
    explicit GtkDesktopShell(std::function<void(nlohmann::json payload)> media_command);
    ~GtkDesktopShell() override;

    void update_media_session(app::MediaState state) override;
    Result<void, std::string> set_window_aspect(
        const std::string& window_label, std::optional<double> ratio) override;
    Result<void, std::string> overlay_title_bar(const std::string& window_label) override;
    Result<void, std::string> set_window_buttons_visible(
        const std::string& window_label, bool visible) override;

private:
    static void on_bus(GObject* source, GAsyncResult* result, gpointer self);

    // Main thread only.
    MprisService m_media;
    IdleInhibit m_inhibit;
    GObjectHolder<GCancellable> m_cancellable;
};

} // namespace vexa::desktop
