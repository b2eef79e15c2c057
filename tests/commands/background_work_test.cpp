#include "commands/background_work.h"
#include "commands/call.h"
#include "commands/state_registry.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace vexa::commands {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundWork, WaitsUntilTheLastTicketEnds)
{
    StateRegistry states;
    auto tracker = std::make_shared<BackgroundWork>();
    states.manage(tracker);
    Call call;
    call.context.states = &states;

    auto first = begin_background_work(call, "sync-1");
    auto second = begin_background_work(call, "epg-1");
    EXPECT_EQ(tracker->running(), (std::vector<std::string> { "sync-1", "epg-1" }));
    EXPECT_FALSE(tracker->wait_idle_until(std::chrono::steady_clock::now()));

    // The work ends on its own thread, as a load does.
    std::jthread worker([ticket = std::move(first)]() mutable { ticket = {}; });
    worker.join();
    EXPECT_EQ(tracker->running(), (std::vector<std::string> { "epg-1" }));
    std::jthread last([ticket = std::move(second)] {});
    EXPECT_TRUE(tracker->wait_idle_until(std::chrono::steady_clock::now() + 20s));

    // Without a registered tracker the ticket is empty and harmless.
    Call untracked;
    auto nothing = begin_background_work(untracked, "sync-2");
    EXPECT_TRUE(tracker->running().empty());
}

} // namespace
} // namespace vexa::commands
