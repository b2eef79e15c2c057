// The main window (label "main"): one GtkOverlay filling it, whose base child paints the
// window background, video hosts as overlay children above it, and the transparent
// WebKitWebView as the top overlay child taking all input. Its size, position and
// maximised state are restored from and saved to the window-state file. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window_state.h"

namespace vexa::desktop {

class MainWindow {
public:
    // Creates the window with the page's webview (not yet loading) and restores the saved
    // state. The window belongs to the application; main_window() finds it until it is
    // destroyed.
    static MainWindow& create(
        GtkApplication* application, WebKitWebContext* context, std::filesystem::path state_file);

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    GtkWindow* window() const { return m_window; }
    WebKitWebView* webview() const { return m_webview; }
    GtkOverlay* overlay() const { return m_overlay; }

    // Video hosts: adds an overlay child below the page. It takes no input (the page takes
    // it all), and stays in place; move and restack it rather than removing it while alive.
    void add_video_child(GtkWidget* child);

    // Runs a script in the page's main world; the result is not awaited.
    void evaluate_script(const std::string& script);

    // Called on the main thread after the window's inner size changed, with the new size in
    // physical pixels.
    void set_resized_listener(std::function<void(int width, int height)> listener)
    {
        m_resized_listener = std::move(listener);
    }

    // The content's aspect lock: a ratio (width / height) that is finite and greater than
    // 0.1 locks it; anything else (none, 0.1 or less, not finite) frees it. Below that
    // bound a window would become a sliver.
    void set_content_aspect(std::optional<double> ratio);

    // The smallest content size, in logical pixels; it is kept together with the aspect lock.
    void set_min_size(int width, int height);

    void toggle_fullscreen();

    // Writes the current size, position and maximised state to the window-state file.
    void save_state();

    // The window steps of setup: dark theme, the background colour on the window, then the
    // webview's own background turned off so that video under it shows through.
    void prepare_chrome();

private:
    MainWindow() = default;
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static gboolean on_draw_background(GtkWidget* widget, cairo_t* cr, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    // GTK replaces all size hints at once, so every hint is set from these members.
    void apply_geometry();

    // Owned by the application and the container: not wrapped.
    GtkWindow* m_window = nullptr;
    GtkOverlay* m_overlay = nullptr;
    WebKitWebView* m_webview = nullptr;

    std::filesystem::path m_state_file;
    app::WindowState m_state; // the unmaximised geometry, followed as the window changes
    bool m_fullscreen = false;
    int m_min_width = 0;
    int m_min_height = 0;
    std::optional<double> m_aspect;
    int m_reported_width = 0;
    int m_reported_height = 0;
    std::function<void(int, int)> m_resized_listener;
};

// The main window while it exists, else nullptr.
MainWindow* main_window();

// Unminimises, shows and focuses the main window; does nothing when there is none.
void show_main_window();

} // namespace vexa::desktop
