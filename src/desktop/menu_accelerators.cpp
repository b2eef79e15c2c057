/*
 * Builds three application actions from a table, binds a key to each and connects a handler that
 * gets its context through the signal's data pointer. Switching full screen on or off finds that
 * action again by name in the default application, so it has an effect only once the actions are
 * installed.
 */
#include "desktop/menu_accelerators.h"

#include <memory>
#include <string>

#include "desktop/gobject_holder.h"
#include "desktop/main_window.h"

namespace vexa::desktop {
namespace {

struct Accelerator {
    const char* action;
    const char* keys;
    void (*activate)(GSimpleAction*, GVariant*, gpointer);
};

void on_settings(GSimpleAction*, GVariant*, gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
}

void on_quit(GSimpleAction*, GVariant*, gpointer application)
{
    // The exit steps run when the loop ends, as for a closed window.
    g_application_quit(G_APPLICATION(application));
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer)
{
    if (MainWindow* window = main_window())
        window->toggle_fullscreen();
}

void free_settings(gpointer data, GClosure*)
{
    // The temporary takes ownership and deletes the callback at the end of the statement. GLib
    // calls this when the signal's closure is released.
    std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
}

constexpr const char* FULLSCREEN_ACTION = "fullscreen";

} // namespace

void set_fullscreen_accelerator(bool on)
{
    GApplication* application = g_application_get_default();
    if (!application)
        return;
    // The lookup gives null until the actions are installed, and the call then changes nothing.
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(application), FULLSCREEN_ACTION);
    if (action && G_IS_SIMPLE_ACTION(action))
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), on);
}

void install_menu_accelerators(GtkApplication* application, std::function<void()> open_settings)
{
    constexpr Accelerator ACCELERATORS[] = {
        { "settings", "<Primary>comma", &on_settings },
        { "quit", "<Primary>q", &on_quit },
        { FULLSCREEN_ACTION, "F11", &on_fullscreen },
    };
    for (const auto& accelerator : ACCELERATORS) {
        auto action = GObjectHolder<GSimpleAction>::adopt(g_simple_action_new(accelerator.action, nullptr));
        // The data pointer must fit the cast in the handler: on_settings expects a std::function,
        // on_quit the application.
        if (accelerator.activate == &on_settings) {
            // The action owns the handler's copy of the callback.
            g_signal_connect_data(action.get(), "activate", G_CALLBACK(accelerator.activate),
                std::make_unique<std::function<void()>>(open_settings).release(), &free_settings,
                GConnectFlags(0));
        } else {
            g_signal_connect(action.get(), "activate", G_CALLBACK(accelerator.activate), application);
        }
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
        // GTK finds an application's actions under the "app" prefix, so "quit" is bound as
        // "app.quit".
        const std::string name = std::string("app.") + accelerator.action;
        // GTK reads the keys up to the null entry.
        const char* keys[] = { accelerator.keys, nullptr };
        gtk_application_set_accels_for_action(application, name.c_str(), keys);
    }
}

} // namespace vexa::desktop
