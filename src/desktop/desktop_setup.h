// The setup step of the desktop application: runs once on the main thread after the main
// window exists and before the loop paints. It starts the core (data folder, library
// database, shared states, device identity; see app/core_setup.h) with the player registry
// that start-up made, then installs the menu's accelerators and the desktop's media
// controls, and ends with the main window's chrome.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "app/core_setup.h"
#include "util/expected.h"

namespace vexa::player {
class PlayerRegistry;
}

namespace vexa::desktop {

// The running core, or the text that ends start-up ("app data dir: {}", "open database
// {}: {}", "account: {}"). Only those failures end it; the window steps fail silently.
[[nodiscard]] Result<std::unique_ptr<app::Core>, std::string> run_setup(
    std::shared_ptr<player::PlayerRegistry> players, GtkApplication* application);

} // namespace vexa::desktop
