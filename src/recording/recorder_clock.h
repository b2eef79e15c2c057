// The time source of the recorder's threads: the wall clock for stored instants, a monotonic
// clock for intervals, and the pauses between checks. The real clock is the default; tests
// give one of their own so that waits of half a minute pass at once or on cue. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace vexa::recording {

class RecorderClock {
public:
    virtual ~RecorderClock() = default;
    // Unix milliseconds, 0 before 1970.
    virtual std::int64_t unix_ms() const;
    virtual std::chrono::steady_clock::time_point steady() const;
    // Pauses for `wait`, or less once `stop` is requested; false when it was.
    virtual bool sleep(std::chrono::milliseconds wait, std::stop_token stop) const;
};

} // namespace vexa::recording
