/*
 * Checks how a worker pool starts threads, goes on after a job throws and answers the calls it
 * drops at shutdown, and how run_blocking turns an exception into an error value. Jobs are held on
 * a shared future that the test releases later, so the state of the queue is known and not a
 * matter of timing. Waits on futures are bounded by DEADLINE, so a job that does not run shows up
 * as a failed assertion.
 */
#include "commands/runtime.h"
#include "commands/worker_pool.h"
#include "fakes/call_recorder.h"
#include "test_support.h"
#include "util/thread_name.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vexa::commands {
namespace {

using namespace std::chrono_literals;

constexpr auto DEADLINE = 20s;

TEST(WorkerPool, ShutdownWithWorkQueuedAnswersTheDroppedCalls)
{
    auto pool = std::make_unique<WorkerPool>("shut", 1);
    std::promise<void> started, release;
    auto release_future = release.get_future().share();
    ASSERT_TRUE(pool->submit([&started, release_future] {
        started.set_value();
        release_future.wait_for(DEADLINE);
    }));
    // The only worker has to be inside the first job before the next one is submitted, so that the
    // second job is certain to stay queued.
    ASSERT_EQ(started.get_future().wait_for(DEADLINE), std::future_status::ready);

    test::CallRecorder recorder;
    auto call = std::make_shared<Call>(recorder.make_call("queued_call"));
    ASSERT_TRUE(pool->submit([call] { call->answer->ok(Json("ran")); }));
    // Leaves the queued job as the owner of the call, so that dropping the job also ends the call.
    call.reset();

    // Shutdown waits for the running job, and that job is released only after the dropped call's
    // answer was awaited, so shutdown needs a thread of its own.
    std::jthread closer([&] { pool->shutdown(); });
    // The queued job is dropped before shutdown waits for the running one.
    auto answer = recorder.wait_answer("queued_call");
    release.set_value();
    closer.join();
    // Asserted after the release and the join, so that a failure here does not leave the worker
    // waiting for the deadline.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text(), UNANSWERED_TEXT);
    EXPECT_FALSE(pool->submit([] {}));
}

TEST(WorkerPool, AJobThatThrowsLeavesTheWorkerServing)
{
    test::ScopedXdg xdg; // for the crash report
    WorkerPool pool("guard", 1);
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("job failed"); }));
    std::promise<std::string> name;
    ASSERT_TRUE(pool.submit([&name] { name.set_value(util::current_thread_name()); }));
    auto future = name.get_future();
    ASSERT_EQ(future.wait_for(DEADLINE), std::future_status::ready);
    // The second job runs under the name made of the pool's name and index 0, and the pool still
    // counts one thread after the throw.
    EXPECT_EQ(future.get(), "guard-0");
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(WorkerPool, GrowsWhileEveryWorkerIsBusyUpToItsLimit)
{
    WorkerPool pool("grow", 3);
    std::promise<void> release;
    auto release_future = release.get_future().share();
    std::atomic<int> running = 0;
    std::promise<void> three_running;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.submit([&, release_future] {
            // Five jobs meet a limit of three, so three hold a worker and two wait. The increment
            // is atomic, so a single job sees 3 and the promise is set once; setting it twice
            // would throw.
            if (++running == 3)
                three_running.set_value();
            release_future.wait_for(DEADLINE);
        }));
    }
    ASSERT_EQ(three_running.get_future().wait_for(DEADLINE), std::future_status::ready);
    EXPECT_EQ(pool.thread_count(), 3u);
    release.set_value();
}

TEST(RunBlocking, GivesTheResultOrDescribesTheFailure)
{
    test::ScopedXdg xdg; // for the crash report
    EXPECT_EQ(run_blocking([] { return 7; }).value(), 7);
    EXPECT_TRUE(run_blocking([] {}).has_value());

    auto failed = run_blocking([]() -> int { throw std::runtime_error("no space"); });
    ASSERT_FALSE(failed);
    // The start and the end are compared; what stands between them is left open.
    EXPECT_TRUE(failed.error().description.starts_with("task ")) << failed.error().description;
    EXPECT_TRUE(failed.error().description.ends_with(" panicked with message \"no space\""))
        << failed.error().description;
}

} // namespace
} // namespace vexa::commands
