#include "commands/worker_pool.h"

#include "diagnostics/crash_report.h"

#include <chrono>

namespace vexa::commands {

namespace {

// A queue this deep is never reached by a page; the bound only stops a runaway producer.
constexpr std::size_t QUEUE_CAPACITY = 65536;

// Idle workers look at their stop token this often; close() wakes them at once anyway.
constexpr auto IDLE_POLL = std::chrono::seconds(1);

} // namespace

WorkerPool::WorkerPool(std::string name_prefix, std::size_t max_threads)
    : m_prefix(std::move(name_prefix))
    , m_max_threads(max_threads == 0 ? 1 : max_threads)
    , m_jobs(QUEUE_CAPACITY)
{
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

bool WorkerPool::submit(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_shut_down)
            return false;
        ++m_queued;
        // Start a worker only when every waiting one already has a job coming.
        if (m_queued > m_waiting && m_threads.size() < m_max_threads) {
            std::size_t index = m_threads.size();
            // Counted as waiting from now on, so that the next submit does not start another.
            ++m_waiting;
            m_threads.emplace_back([this, index](std::stop_token stop) { run_worker(stop, index); });
        }
    }
    if (m_jobs.try_send(std::move(job)))
        return true;
    std::lock_guard lock(m_mutex);
    --m_queued;
    return false;
}

void WorkerPool::shutdown()
{
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(m_mutex);
        if (m_shut_down)
            return;
        m_shut_down = true;
        threads = std::move(m_threads);
    }
    m_jobs.close();
    // Jobs that no worker took yet are dropped here, outside every lock: a job that holds a
    // call rejects it from its destructor.
    while (auto job = m_jobs.try_receive())
        job.reset();
    for (auto& thread : threads)
        thread.request_stop();
    for (auto& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

std::size_t WorkerPool::thread_count() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void WorkerPool::run_worker(std::stop_token stop, std::size_t index)
{
    std::string name = m_prefix + "-" + std::to_string(index);
    diagnostics::run_guarded(name, [&] {
        while (!stop.stop_requested()) {
            auto received = m_jobs.receive_until(std::chrono::steady_clock::now() + IDLE_POLL);
            if (received.status == util::ReceiveStatus::Closed)
                break;
            if (received.status == util::ReceiveStatus::TimedOut)
                continue;
            {
                std::lock_guard lock(m_mutex);
                --m_waiting;
                --m_queued;
            }
            // A job that throws costs only itself: the worker stays and takes the next one.
            try {
                (*received.value)();
            } catch (...) {
                diagnostics::report_panic(diagnostics::panic_text(std::current_exception()));
            }
            received.value.reset();
            std::lock_guard lock(m_mutex);
            ++m_waiting;
        }
    });
}

} // namespace vexa::commands
