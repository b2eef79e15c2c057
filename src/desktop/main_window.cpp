/*
 * Builds the main window and keeps one MainWindow object beside it for as long as the GTK window
 * lives. create() stacks the widgets and connects the signals; from then on the configure and
 * window-state handlers keep the remembered geometry and the fullscreen flag up to date, and
 * save_state() writes out what they gathered. Both size limits, the minimum and the aspect lock,
 * go through apply_geometry(). The destroy signal frees the object, after which main_window()
 * returns nullptr.
 */
#include "desktop/main_window.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "app/app_config.h"
#include "diagnostics/log.h"

namespace vexa::desktop {
namespace {

// Owns the object but not the widgets: set in create() and cleared by on_destroy().
std::unique_ptr<MainWindow> s_main_window;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri";

// Maps a colour byte to cairo's 0 to 1 range: 255 gives 1.0, 51 gives 0.2.
double channel(unsigned char value)
{
    return value / 255.0;
}

} // namespace

MainWindow& MainWindow::create(
    GtkApplication* application, WebKitWebContext* context, std::filesystem::path state_file)
{
    const auto& config = app::MAIN_WINDOW;
    s_main_window.reset(new MainWindow());
    MainWindow& self = *s_main_window;
    self.m_state_file = std::move(state_file);

    GtkWidget* window = gtk_application_window_new(application);
    // Must be set before set_min_size() below, which applies its hints to m_window at once.
    self.m_window = GTK_WINDOW(window);
    gtk_window_set_title(self.m_window, std::string(config.title).c_str());
    gtk_widget_set_name(window, std::string(config.label).c_str());
    gtk_window_set_focus_on_map(self.m_window, config.focus);
    self.set_min_size(config.min_width, config.min_height);

    // Defaults for a first start. With no saved position x and y stay empty, which is what lets
    // the centring below apply.
    self.m_state = { config.width, config.height, std::nullopt, std::nullopt, false };
    if (auto saved = app::load_window_state(self.m_state_file, config.label)) {
        // A saved size below the minimum is raised to it: with a minimum of 800, a saved width of
        // 300 becomes 800.
        self.m_state.width = std::max(saved->width, config.min_width);
        self.m_state.height = std::max(saved->height, config.min_height);
        self.m_state.x = saved->x;
        self.m_state.y = saved->y;
        self.m_state.maximized = saved->maximized;
    }
    // Set even when the window is about to be maximised, so that it has this size to return to.
    gtk_window_set_default_size(self.m_window, self.m_state.width, self.m_state.height);
    if (self.m_state.x && self.m_state.y)
        gtk_window_move(self.m_window, *self.m_state.x, *self.m_state.y);
    else if (config.center)
        gtk_window_set_position(self.m_window, GTK_WIN_POS_CENTER);
    if (self.m_state.maximized)
        gtk_window_maximize(self.m_window);

    GtkWidget* overlay = gtk_overlay_new();
    self.m_overlay = GTK_OVERLAY(overlay);
    gtk_container_add(GTK_CONTAINER(window), overlay);

    // The base child paints the background wherever neither video nor page paints, from
    // the very first frame.
    GtkWidget* base = gtk_drawing_area_new();
    gtk_widget_set_hexpand(base, TRUE);
    gtk_widget_set_vexpand(base, TRUE);
    g_signal_connect(base, "draw", G_CALLBACK(on_draw_background), &self);
    gtk_container_add(GTK_CONTAINER(overlay), base);

    // The web context can only be given while the view is being constructed, hence g_object_new
    // with the property.
    GtkWidget* webview = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    self.m_webview = WEBKIT_WEB_VIEW(webview);
    gtk_widget_set_name(webview, std::string(config.label).c_str());
    // The page draws its elements' tooltips itself. The webview's own would stay where the
    // pointer last rested, over a dialog or the next screen, until the pointer moves; WebKit
    // turns them on with every new text, and they are turned off again at once.
    g_signal_connect(webview, "notify::has-tooltip", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
        // Turning the property off raises this same signal again; the check ends that second
        // round.
        if (gtk_widget_get_has_tooltip(GTK_WIDGET(object)))
            gtk_widget_set_has_tooltip(GTK_WIDGET(object), FALSE);
    }), nullptr);
    gtk_overlay_add_overlay(self.m_overlay, webview);

    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &self);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &self);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &self);
    return self;
}

// Destroys no widget, since the GTK pointers are only borrowed.
MainWindow::~MainWindow() = default;

MainWindow* main_window()
{
    return s_main_window.get();
}

void MainWindow::add_video_child(GtkWidget* child)
{
    gtk_overlay_add_overlay(m_overlay, child);
    // Pointer events fall through the child to whatever lies beneath it.
    gtk_overlay_set_overlay_pass_through(m_overlay, child, TRUE);
    // A new overlay child lands on top; index -1 moves the page back to the end of the list, above
    // every video child.
    gtk_overlay_reorder_overlay(m_overlay, GTK_WIDGET(m_webview), -1);
}

void MainWindow::set_content_aspect(std::optional<double> ratio)
{
    constexpr double SMALLEST_RATIO = 0.1;
    if (ratio && std::isfinite(*ratio) && *ratio > SMALLEST_RATIO)
        m_aspect = ratio;
    else
        m_aspect.reset();
    apply_geometry();
}

void MainWindow::set_min_size(int width, int height)
{
    m_min_width = width;
    m_min_height = height;
    apply_geometry();
}

void MainWindow::apply_geometry()
{
    GdkGeometry hints {};
    hints.min_width = m_min_width;
    hints.min_height = m_min_height;
    int mask = GDK_HINT_MIN_SIZE;
    if (m_aspect) {
        // Equal lower and upper bounds leave a single permitted ratio, for example 1.778 for 16:9
        // content.
        hints.min_aspect = hints.max_aspect = *m_aspect;
        mask |= GDK_HINT_ASPECT;
    }
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    // GTK hands new hints to the window system only at its next layout; the lock is meant
    // to hold from the moment it is asked for, so a realized window gets them at once too.
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window)))
        gdk_window_set_geometry_hints(window, &hints, static_cast<GdkWindowHints>(mask));
}

// Goes by the flag that on_window_state() sets, so the choice changes only once the window system
// has reported the new state.
void MainWindow::toggle_fullscreen()
{
    if (m_fullscreen)
        gtk_window_unfullscreen(m_window);
    else
        gtk_window_fullscreen(m_window);
}

void MainWindow::evaluate_script(const std::string& script)
{
    // The length is passed explicitly, so the script is not cut at a null character.
    webkit_web_view_evaluate_javascript(m_webview, script.data(), static_cast<gssize>(script.size()), nullptr,
        nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::save_state()
{
    // A failed write is only logged; the caller is not told.
    if (!app::save_window_state(m_state_file, app::MAIN_WINDOW.label, m_state))
        diagnostics::log_warn(LOG_TARGET, "window state could not be saved to {}", m_state_file.string());
}

void MainWindow::prepare_chrome()
{
    const auto& config = app::MAIN_WINDOW;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // The selector matches the widget name that create() gave the window. Each channel is padded
    // to two hex digits, so 10 becomes "0a" and the colour always has six.
    const std::string css = fmt::format("window#{} {{ background-color: #{:02x}{:02x}{:02x}; }}",
        config.label, config.background_red, config.background_green, config.background_blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window)),
            GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // The style context holds its own reference once the provider is added, so ours is dropped
    // either way.
    g_object_unref(provider);

    // With zero alpha, the video children and the painted base show wherever the page itself
    // paints nothing.
    const GdkRGBA transparent { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(m_webview, &transparent);
    diagnostics::log_info(LOG_TARGET, "webview background turned off");
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(self->m_window, &width, &height);
    gtk_window_get_position(self->m_window, &x, &y);
    // Only the unmaximised geometry is remembered, so that un-maximising after a restart
    // goes back to it.
    if (!self->m_state.maximized && !self->m_fullscreen) {
        self->m_state.width = width;
        self->m_state.height = height;
        self->m_state.x = x;
        self->m_state.y = y;
    }
    // Moves without a new size are not reported. The reported size is recorded only when a
    // listener is there, so one set late still hears the current size at the next configure event.
    if ((width != self->m_reported_width || height != self->m_reported_height) && self->m_resized_listener) {
        self->m_reported_width = width;
        self->m_reported_height = height;
        // GTK sizes are in logical pixels: 1280x720 at scale 2 is reported as 2560x1440.
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window)));
        self->m_resized_listener(width * scale, height * scale);
    }
    // FALSE lets GTK's own handling of the event go on.
    return FALSE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    // Both flags are taken from the full new state rather than from what changed, so they cannot
    // drift from the window system's view.
    self->m_state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->m_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean MainWindow::on_draw_background(GtkWidget*, cairo_t* cr, gpointer)
{
    const auto& config = app::MAIN_WINDOW;
    cairo_set_source_rgb(cr, channel(config.background_red), channel(config.background_green),
        channel(config.background_blue));
    cairo_paint(cr);
    return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data)
{
    // `data` is compared by address only, so the destruction of an earlier window leaves a newer
    // object in place.
    if (s_main_window.get() == data)
        s_main_window.reset();
}

void show_main_window()
{
    MainWindow* main = main_window();
    if (main == nullptr)
        return;
    // Restored from the minimised state first, then shown, then raised with focus.
    gtk_window_deiconify(main->window());
    gtk_widget_show(GTK_WIDGET(main->window()));
    gtk_window_present(main->window());
}

} // namespace vexa::desktop
