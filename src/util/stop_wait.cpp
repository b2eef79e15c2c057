#include "util/stop_wait.h"

#include <condition_variable>
#include <mutex>

namespace vexa::util {

bool stop_requested_within(std::stop_token stop, std::chrono::milliseconds pause)
{
    // Nothing else notifies this variable: only the stop request or the deadline ends the wait.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, pause, [] { return false; });
    return stop.stop_requested();
}

} // namespace vexa::util
