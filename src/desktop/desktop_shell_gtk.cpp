#include "desktop/desktop_shell_gtk.h"

#include <fmt/format.h>

#include "app/app_config.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"

namespace vexa::desktop {
namespace {

// The page's window is the only one; any other label names no window of ours.
Result<void, std::string> check_window(const std::string& label)
{
    if (label != app::MAIN_WINDOW.label)
        return std::unexpected(fmt::format("no window labelled \"{}\"", label));
    return {};
}

} // namespace

GtkDesktopShell::GtkDesktopShell(std::function<void(nlohmann::json payload)> media_command)
    : m_media(std::move(media_command), [] { show_main_window(); })
    , m_cancellable(GObjectHolder<GCancellable>::adopt(g_cancellable_new()))
{
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), &GtkDesktopShell::on_bus, this);
}

GtkDesktopShell::~GtkDesktopShell()
{
    g_cancellable_cancel(m_cancellable.get());
}

void GtkDesktopShell::on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    GError* raw_error = nullptr;
    auto connection = GObjectHolder<GDBusConnection>::adopt(g_bus_get_finish(result, &raw_error));
    GErrorHolder error(raw_error);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    // Without a session bus there are no media controls and no inhibit; playback is unaffected.
    if (!connection)
        return;
    auto* self = static_cast<GtkDesktopShell*>(data);
    self->m_media.publish(connection.get());
    self->m_inhibit.set_connection(connection.get());
}

void GtkDesktopShell::update_media_session(app::MediaState state)
{
    // The shell outlives the main loop's work: it is held by the core until the process ends.
    run_on_main([this, state = std::move(state)] {
        m_media.set_state(state);
        m_inhibit.set_wanted(state.active && state.playing && state.video);
    });
}

Result<void, std::string> GtkDesktopShell::set_window_aspect(
    const std::string& window_label, std::optional<double> ratio)
{
    if (auto found = check_window(window_label); !found)
        return std::unexpected("window handle: " + found.error());
    run_on_main([ratio] {
        if (MainWindow* window = main_window())
            window->set_content_aspect(ratio);
    });
    return {};
}

// The window keeps the desktop's own title bar and buttons, which the page does not draw
// over; there is nothing to turn into an overlay or to hide.
Result<void, std::string> GtkDesktopShell::overlay_title_bar(const std::string& window_label)
{
    return check_window(window_label);
}

Result<void, std::string> GtkDesktopShell::set_window_buttons_visible(const std::string& window_label, bool)
{
    return check_window(window_label);
}

} // namespace vexa::desktop
