// The setup step of the desktop application: runs once on the main thread after the main
// window exists and before the loop paints. It prepares the folders and the library, the
// shared states and their workers, the device identity, and last the main window's chrome.
// Also the exit steps that run when the loop ends.
#pragma once

#include <expected>
#include <string>

namespace vexa::commands {
class StateRegistry;
class EventSink;
} // namespace vexa::commands

namespace vexa::desktop {

struct SetupContext {
    commands::StateRegistry* states = nullptr;
    commands::EventSink* events = nullptr;
};

// Success, or the text that ends start-up ("app data dir: {}", "open database {}: {}",
// "account: {}"). Only those failures end it; the window steps fail silently.
[[nodiscard]] std::expected<void, std::string> run_setup(SetupContext& context);

// On exit: every player is told to quit (waiting at most 1.5 s). Main thread.
void run_exit_steps();

} // namespace vexa::desktop
