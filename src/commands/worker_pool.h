// A pool of named threads ("async-0", "blocking-3") fed through one channel. Threads start
// on demand, up to a maximum, and live until shutdown(), which drops the jobs not yet
// started (a dropped call answers itself) and joins. Any thread may submit; shutdown()
// must not be called from one of the pool's own workers.
#pragma once

#include "util/channel.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::commands {

class WorkerPool {
public:
    using Job = std::move_only_function<void()>;

    WorkerPool(std::string name_prefix, std::size_t max_threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False once the pool is shut down; the job is then dropped unrun.
    [[nodiscard]] bool submit(Job job);

    // Idempotent. Waits for the jobs that are running to end.
    void shutdown();

    std::size_t thread_count() const;

private:
    void run_worker(std::stop_token stop, std::size_t index);

    // Set at construction, read-only after.
    const std::string m_prefix;
    const std::size_t m_max_threads;
    util::Channel<Job> m_jobs;

    // Inside m_mutex.
    mutable std::mutex m_mutex;
    std::vector<std::jthread> m_threads;
    std::size_t m_waiting = 0; // workers waiting for a job
    std::size_t m_queued = 0; // jobs submitted and not yet taken
    bool m_shut_down = false;
};

} // namespace vexa::commands
