/*
 * Supplies the real time source: wall-clock milliseconds, the monotonic clock, and a pause that
 * turns the stop helper's "stop was requested" into "keep going".
 */
#include "recording/recorder_clock.h"

#include "util/stop_wait.h"
#include "util/unix_time.h"

namespace vexa::recording {

std::int64_t RecorderClock::unix_ms() const
{
    return util::now_unix_ms();
}

std::chrono::steady_clock::time_point RecorderClock::steady() const
{
    return std::chrono::steady_clock::now();
}

bool RecorderClock::sleep(std::chrono::milliseconds wait, std::stop_token stop) const
{
    return !util::stop_requested_within(stop, wait);
}

} // namespace vexa::recording
