#include "util/stop_wait.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vexa::util::stop_requested_within;

TEST(StopRequestedWithin, EndsAtTheStopRequestOrTheEndOfThePause)
{
    EXPECT_FALSE(stop_requested_within(std::stop_source().get_token(), 1ms));

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(stop_requested_within(stopped.get_token(), 1h)) << "a stop already requested ends it at once";

    // A stop requested while the pause runs wakes the waiter; a lost wake-up would keep it
    // waiting until the suite's time limit.
    std::stop_source source;
    bool seen = false;
    std::jthread waiter([&, token = source.get_token()] { seen = stop_requested_within(token, 1h); });
    source.request_stop();
    waiter.join();
    EXPECT_TRUE(seen);
}
