#include "commands/runtime.h"

#include <algorithm>
#include <thread>

namespace vexa::commands {

namespace {

// Asynchronous commands wait on blocking work in place, each holding an async thread
// meanwhile; a generous ceiling keeps a burst of slow calls from queueing behind each other.
std::size_t async_thread_limit()
{
    return std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency());
}

constexpr std::size_t BLOCKING_THREAD_LIMIT = 64;

std::atomic<std::uint64_t> s_next_task_id { 1 };

} // namespace

Runtime::Runtime()
    : m_async("async", async_thread_limit())
    , m_blocking("blocking", BLOCKING_THREAD_LIMIT)
{
}

void Runtime::shutdown()
{
    m_async.shutdown();
    m_blocking.shutdown();
}

Runtime& runtime()
{
    static Runtime s_runtime;
    return s_runtime;
}

void shutdown_runtime()
{
    runtime().shutdown();
}

namespace detail {
std::uint64_t next_task_id()
{
    return s_next_task_id.fetch_add(1, std::memory_order_relaxed);
}
} // namespace detail

} // namespace vexa::commands
