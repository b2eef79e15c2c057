// The desktop application's start-up, run loop and exit: logging, crash handlers, the
// starting line, the application context (made on a thread of its own with an 8 MiB
// stack), the GTK application with the main window, the stored page and the command
// bridge, the setup step once the window exists, and the exit steps. Main thread.
#pragma once

namespace vexa::desktop {

// Never returns: the process exits with the run loop's status (101 when setup fails).
[[noreturn]] void run(int argc, char** argv);

} // namespace vexa::desktop
