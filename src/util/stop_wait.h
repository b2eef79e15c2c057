// A pause that a stop request cuts short, for threads that wait between rounds of work (a
// watchdog's period, the pause before a retry), so that stopping them is prompt. Any thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace vexa::util {

// True as soon as a stop is requested (at once when it already was); false once the pause
// has passed without one.
[[nodiscard]] bool stop_requested_within(std::stop_token stop, std::chrono::milliseconds pause);

} // namespace vexa::util
