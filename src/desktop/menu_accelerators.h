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

// Turns the F11 accelerator on or off. The window accelerators run before the page sees a
// key: while the window is undecorated (picture-in-picture) F11 must reach the page, which
// leaves picture-in-picture before it changes full screen. Main thread.
void set_fullscreen_accelerator(bool on);

} // namespace vexa::desktop
