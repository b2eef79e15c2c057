// The application menu's own items as keyboard accelerators of the window: Ctrl+, opens
// the settings, Ctrl+Q quits, F11 toggles full screen. The editing keys (cut, copy, paste,
// select all, undo, redo) are left to the page's webview, which handles them itself.
// Main thread, once, during setup.
#pragma once

#include <functional>

#include <gtk/gtk.h>

namespace vexa::desktop {

// open_settings runs on the main thread for each Ctrl+, (it shows the window and tells the
// page); the others act on the application and the main window.
void install_menu_accelerators(GtkApplication* application, std::function<void()> open_settings);

} // namespace vexa::desktop
