// The process-wide logger: one line per record, "[time LEVEL target] message", the message
// always passed through redact_secrets. Any thread may log at any time; records below
// info are dropped before they are formatted.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vexa::diagnostics {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// Targets are module paths under this root, e.g. "vizuzidevadovizud_eri::playlist::sync".
inline constexpr std::string_view LOG_ROOT = "vizuzidevadovizud_eri";

// Writes one record (after the level filter). Never fails and never throws.
void log_record(LogLevel level, std::string_view target, std::string_view message);

// True when records of this level are written (error, warn and info are).
bool log_enabled(LogLevel level);

template <typename... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (!log_enabled(level))
        return;
    try {
        log_record(level, target, fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
        // A line whose formatting fails is not written.
    }
}

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log_at(LogLevel::Error, target, format, std::forward<Args>(args)...);
}

template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log_at(LogLevel::Warn, target, format, std::forward<Args>(args)...);
}

template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log_at(LogLevel::Info, target, format, std::forward<Args>(args)...);
}

template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log_at(LogLevel::Debug, target, format, std::forward<Args>(args)...);
}

} // namespace vexa::diagnostics
