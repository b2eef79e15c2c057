/*
 * Checks a bounded queue between threads: values come out in order, a closed one refuses new
 * values but still hands over those it holds, and a full one turns try_send away until a value is
 * taken.
 */
#include "util/channel.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vexa::util::Channel;
using vexa::util::ReceiveStatus;

TEST(Channel, DeliversInOrderThenReportsClosedAfterDraining)
{
    Channel<int> channel(4);
    EXPECT_TRUE(channel.send(1));
    EXPECT_TRUE(channel.send(2));
    channel.close();
    EXPECT_FALSE(channel.send(3));
    auto deadline = std::chrono::steady_clock::now() + 1s;
    EXPECT_EQ(*channel.receive_until(deadline).value, 1);
    EXPECT_EQ(*channel.receive_until(deadline).value, 2);
    EXPECT_EQ(channel.receive_until(deadline).status, ReceiveStatus::Closed);
}

TEST(Channel, ReceiveTimesOutAndCloseWakesAWaiter)
{
    Channel<int> channel(1);
    EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() + 10ms).status, ReceiveStatus::TimedOut);

    ReceiveStatus seen = ReceiveStatus::Value;
    std::jthread waiter([&] { seen = channel.receive_until(std::chrono::steady_clock::now() + 60s).status; });
    // This may run before or after the waiter starts to wait; both must end in Closed. Without a
    // wake-up, join would last until the 60 s deadline and seen would be TimedOut.
    channel.close();
    waiter.join();
    EXPECT_EQ(seen, ReceiveStatus::Closed);
}

TEST(Channel, TrySendRespectsCapacity)
{
    Channel<int> channel(1);
    EXPECT_TRUE(channel.try_send(1));
    EXPECT_FALSE(channel.try_send(2));
    EXPECT_EQ(channel.try_receive(), 1);
    EXPECT_TRUE(channel.try_send(2));
}
