// The asynchronous runtime: the async pool (threads "async-N") on which asynchronous
// commands run, and the blocking pool ("blocking-N") for the work such a command waits on
// (transactions, file work, waiting for the main thread). Created on first use, it lives
// until shutdown_runtime() at exit. Any thread may use it.
#pragma once

#include "commands/panic.h"
#include "commands/worker_pool.h"
#include "util/expected.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <fmt/format.h>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

namespace vexa::commands {

class Runtime {
public:
    Runtime();

    // False once the runtime is shut down; the job is then dropped unrun.
    [[nodiscard]] bool spawn(WorkerPool::Job job) { return m_async.submit(std::move(job)); }
    [[nodiscard]] bool spawn_blocking(WorkerPool::Job job) { return m_blocking.submit(std::move(job)); }

    // Drops queued jobs (their calls answer themselves) and joins both pools; running jobs
    // are waited for, the async ones first, since they may wait on blocking ones.
    void shutdown();

private:
    WorkerPool m_async;
    WorkerPool m_blocking;
};

// The process's runtime, created on first use.
Runtime& runtime();

// Ends the process's runtime; later spawns fail. Called once at exit, not from a worker.
void shutdown_runtime();

// How a piece of blocking work failed instead of giving its result: "task 7 panicked with
// message "…"" or "task 7 was cancelled" (dropped unrun at shutdown).
struct TaskFailure {
    std::string description;
};

namespace detail {
std::uint64_t next_task_id();
}

// Runs fn on the blocking pool and waits for its result. A throw inside fn, or the pool
// dropping it at shutdown, comes back as a TaskFailure; nothing is thrown to the caller.
template <typename Fn> auto run_blocking(Fn&& fn) -> Result<std::invoke_result_t<Fn>, TaskFailure>
{
    using Value = std::invoke_result_t<Fn>;
    using Outcome = Result<Value, TaskFailure>;
    std::uint64_t id = detail::next_task_id();
    std::promise<Outcome> promise;
    std::future<Outcome> future = promise.get_future();
    bool submitted
        = runtime().spawn_blocking([id, promise = std::move(promise), fn = std::forward<Fn>(fn)]() mutable {
              try {
                  if constexpr (std::is_void_v<Value>) {
                      fn();
                      promise.set_value(Outcome());
                  } else {
                      promise.set_value(Outcome(fn()));
                  }
              } catch (...) {
                  promise.set_value(std::unexpected(
                      TaskFailure { answer_panic(fmt::format("task {}", id), std::current_exception()) }));
              }
          });
    if (!submitted)
        return std::unexpected(TaskFailure { fmt::format("task {} was cancelled", id) });
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The job was dropped unrun: its promise broke.
        return std::unexpected(TaskFailure { fmt::format("task {} was cancelled", id) });
    }
}

} // namespace vexa::commands
