/*
 * Passes move-only callables to GLib's default main context, each on the heap until it has run,
 * and keeps an atomic flag that lets any thread see that the loop has ended.
 */
#include "desktop/main_thread.h"

#include <atomic>
#include <memory>

#include <glib.h>

#include "diagnostics/crash_report.h"

namespace vexa::desktop {
namespace {

using Task = std::move_only_function<void()>;

std::atomic<bool> s_loop_ended = false;

gboolean run_task(gpointer data)
{
    auto* task = static_cast<Task*>(data);
    try {
        (*task)();
    } catch (...) {
        // Caught here because an exception must not unwind through GLib's C frames.
        diagnostics::report_panic(diagnostics::panic_text(std::current_exception()));
    }
    // Each task runs once: this removes the source, and free_task then deletes the callable.
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data)
{
    std::unique_ptr<Task>(static_cast<Task*>(data));
}

} // namespace

void run_on_main(std::move_only_function<void()> fn)
{
    auto task = std::make_unique<Task>(std::move(fn));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, task.release(), free_task);
}

void mark_main_loop_ended()
{
    s_loop_ended = true;
}

bool main_loop_ended()
{
    return s_loop_ended;
}

} // namespace vexa::desktop
