// Crash reports: an exception that escapes a thread body, std::terminate and fatal signals
// each leave crash-{unix seconds}.txt in the log folder (version, system, thread, redacted
// failure text, place, time, backtrace) and an error line in the log. install_crash_handlers()
// runs once on the main thread, after init_logging() and before any other thread starts.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace vexa::diagnostics {

// Installs the std::terminate handler and the SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
// handlers, and fixes what the signal handler needs (version, system text, log folder).
// Both handlers write the report, then let the process end as it would have without them.
// A second call changes nothing.
void install_crash_handlers();

// Reports a failure that ends the calling thread: writes the report (text redacted),
// logs "panic on {thread}: {text} at {file:line}" and prints the same on standard error.
// Never throws; every failure inside is swallowed. The caller decides what happens next:
// at a thread boundary the thread ends and the process keeps running.
void report_panic(std::string_view text, std::source_location where = std::source_location::current());

// The text of a caught failure: what() of a std::exception, a thrown std::string or
// C string, else "<non-string panic payload>".
std::string panic_text(std::exception_ptr error);

// The name a report gives the calling thread: its own name; "main" for the main thread and
// "<unnamed>" for any other when it has none. Linux threads inherit the process name, so
// that name counts as none.
std::string report_thread_name();

namespace detail {

// Names the thread (unless the name is empty) and gives it its own signal stack, so that
// even a stack overflow on it can be reported.
class GuardedThreadScope {
public:
    explicit GuardedThreadScope(std::string_view thread_name);
    ~GuardedThreadScope();
    GuardedThreadScope(const GuardedThreadScope&) = delete;
    GuardedThreadScope& operator=(const GuardedThreadScope&) = delete;

private:
    void* m_signal_stack = nullptr;
};

} // namespace detail

// The body of every thread we start: names the thread (at most 15 bytes; an empty name
// keeps it unnamed) and runs `body`, catching everything that escapes it. A failure is
// reported with `where` (by default the place that started the thread) as its place, and
// the thread then ends quietly; the process goes on.
template <typename Body>
void run_guarded(std::string_view thread_name, Body&& body,
    std::source_location where = std::source_location::current()) noexcept
{
    detail::GuardedThreadScope scope(thread_name);
    try {
        static_cast<Body&&>(body)();
    } catch (...) {
        try {
            report_panic(panic_text(std::current_exception()), where);
        } catch (...) {
            // Out of memory for the text: nothing more can be said.
        }
    }
}

} // namespace vexa::diagnostics
