// RFC 3339 texts of instants in UTC, written into a caller's buffer without allocating,
// locking or consulting the time zone database, so that the fatal-signal handler can use
// them as well as the logger. Any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexa::diagnostics {

// Large enough for every text below, the terminating NUL included.
inline constexpr std::size_t UTC_TEXT_CAPACITY = 48;

// "2025-01-31T09:05:07Z": whole seconds, as log lines carry. Returns the length written
// (a NUL follows it).
std::size_t write_utc_seconds(std::span<char, UTC_TEXT_CAPACITY> out, std::int64_t unix_seconds);

// "2025-01-31T09:05:07.123456+00:00": the fraction has 3, 6 or 9 digits, the fewest that
// give the nanoseconds exactly, and is left out when they are zero. Returns the length.
std::size_t write_utc_precise(
    std::span<char, UTC_TEXT_CAPACITY> out, std::int64_t unix_seconds, std::uint32_t nanoseconds);

// Owning forms of the two, for callers that may allocate.
std::string format_utc_seconds(std::int64_t unix_seconds);
std::string format_utc_precise(std::int64_t unix_seconds, std::uint32_t nanoseconds);

} // namespace vexa::diagnostics
