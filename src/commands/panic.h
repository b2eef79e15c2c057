// Turning an exception that escaped a handler, a task or a thread body into words. Only
// third-party code throws (JSON, allocation); every boundary of ours catches everything and
// describes it with these. Any thread may call them.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexa::commands {

// The exception's own message (what() of a std::exception, or a thrown text); nullopt when
// it carries none.
std::optional<std::string> panic_message(std::exception_ptr error);

// `{subject} panicked with message "{message}"`, or `{subject} panicked` when there is no
// message: "command dev_log panicked ...", "task 7 panicked ...". Credentials are masked.
std::string panic_description(std::string_view subject, std::exception_ptr error);

// Records a failure that escaped a handler, a job or a thread body ("command dev_log",
// "thread async-2"), as a crash report does.
void report_escaped_panic(std::string_view subject, std::exception_ptr error) noexcept;

// Runs fn; anything it throws is reported and swallowed, so it never leaves a thread.
template <typename Fn> void run_guarded(std::string_view thread_name, Fn&& fn) noexcept
{
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        report_escaped_panic(std::string("thread ").append(thread_name), std::current_exception());
    }
}

} // namespace vexa::commands
