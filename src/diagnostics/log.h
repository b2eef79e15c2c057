// The process-wide logger: one line per record, "[time LEVEL target] message", the message
// always passed through redact_secrets. Any thread may log at any time; records below
// info are dropped before they are formatted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <string_view>
#include <utility>

namespace vexa::diagnostics {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// Targets are module paths under this root, e.g. "vizuzidevadovizud_eri::playlist::sync".
inline constexpr std::string_view LOG_ROOT = "vizuzidevadovizud_eri";

// Rotation threshold: a vexa.log larger than this becomes vexa.log.1, at start-up and as soon
// as a line takes it past the threshold while running.
inline constexpr std::uintmax_t LOG_ROTATE_SIZE_BYTES = 5'242'880;
// A message longer than this (after redaction) is cut, "…" marking the cut: one huge address
// must not make a huge line.
inline constexpr std::size_t MAX_LOG_MESSAGE_BYTES = 16'384;

// Installs the logger, once per process, on the main thread before any other thread
// starts. VEXA_LOG_STDERR set to any valid UTF-8 value (empty included) keeps the lines
// on standard error; otherwise they are appended to vexa.log (0600) in util::log_dir()
// (0700), which is first moved to vexa.log.1 when too large. When the folder or file cannot be used the
// lines go to standard error, silently. A second call changes nothing. Records logged
// before installation are dropped.
void init_logging();

// Forgets the installed logger (closing its file) and installs it again from the current
// environment, so that a test can choose the destination.
void reinit_logging_for_testing();

// Writes one record (after the level filter). Never fails and never throws.
void log_record(LogLevel level, std::string_view target, std::string_view message);

// True when records of this level are written (error, warn and info are, once installed).
bool log_enabled(LogLevel level);

// For the fatal-signal handler only: writes a finished line to the destination with one
// write(2) and without the logger's lock, which the crashed thread may hold. Async-signal-
// safe; does nothing before installation.
void write_log_line_unlocked(const char* line, std::size_t size);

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
