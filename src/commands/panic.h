// Turning an exception that escaped a handler or a task into the text that answers its
// call. Only third-party code throws (JSON, allocation); every boundary of ours catches
// everything, answers with this text and reports the failure as a crash report does.
// Any thread.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace vexa::commands {

// `{subject} panicked with message "{text}"` ("command dev_log", "task 7"), credentials
// masked, and the failure reported (crash report and log line) on the way.
std::string answer_panic(std::string_view subject, std::exception_ptr error,
    std::source_location where = std::source_location::current()) noexcept;

} // namespace vexa::commands
