// The error of the library store and of the general commands: a database error, an
// operating-system I/O error, or a plain message. Plain data; any thread may use it.
#pragma once

#include <string>
#include <system_error>

namespace vexa::data {

enum class AppErrorKind { Database, Io, Message };

struct AppError {
    AppErrorKind kind = AppErrorKind::Message;
    // SQLite's (or the access layer's) message, the OS message, or the plain text.
    std::string detail;

    static AppError database(std::string message) { return { AppErrorKind::Database, std::move(message) }; }
    static AppError io(std::string message) { return { AppErrorKind::Io, std::move(message) }; }
    static AppError io(const std::error_code& error) { return { AppErrorKind::Io, error.message() }; }
    static AppError message(std::string text) { return { AppErrorKind::Message, std::move(text) }; }

    bool operator==(const AppError&) const = default;
};

// "sqlite: {}", "io: {}" or the message itself. Leaves the value untouched.
std::string app_error_text(const AppError& error);

// The same text, consuming the value (for callers that turn a store failure into their own record).
std::string app_error_to_string(AppError error);

} // namespace vexa::data
