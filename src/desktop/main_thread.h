// Handing work to the GTK main thread, the only thread that touches GTK, WebKit or GL.
// Any thread may call run_on_main; the work runs at once when called on the main thread
// while its loop runs, otherwise it is queued to the main loop.
#pragma once

#include <functional>

namespace vexa::desktop {

// A throw inside fn is reported as a crash report would be and does not end the loop.
void run_on_main(std::move_only_function<void()> fn);

// Marks the main loop as ended (the application's shutdown has begun): work queued from then
// on may never run, so threads waiting for the main thread's answer stop waiting.
void mark_main_loop_ended();
bool main_loop_ended();

} // namespace vexa::desktop
