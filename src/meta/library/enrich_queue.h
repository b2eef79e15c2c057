// The background enrichment of the library's movies and series: one queue per process with a
// priority lane for the items on screen and a back lane for the rest, the set of jobs queued
// or in work, the configuration the jobs are to be done with, and the latch that stops all
// work after TMDB rejected the credentials. Three "meta-enrich-N" workers, started on the
// first call that queues, take one job per pacing interval between them (120 ms with TMDB,
// 250 ms with Cinemeta), resolve it and tell the page with "meta://items" and "meta://error".
// The queue is shared state made by setup; any thread may call it. Destroying it (or stop())
// ends and joins the workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands/background_work.h"
#include "meta/library/enrich_job.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::meta {

inline constexpr std::string_view META_ITEMS_EVENT = "meta://items";
inline constexpr std::string_view META_ERROR_EVENT = "meta://error";
inline constexpr std::size_t ENRICH_WORKERS = 3;
// A job the service throttles ("rate_limited") this many times in a row is given up.
inline constexpr std::size_t MAX_THROTTLED_TRIES = 3;

struct EnrichJobHash {
    std::size_t operator()(const EnrichJob& job) const noexcept;
};

using PendingJobs = std::unordered_set<EnrichJob, EnrichJobHash>;

// Adds the job; true when it was there already.
bool pending_insert(PendingJobs& pending, EnrichJob job);

// The clock and pauses of the workers. Tests put in a clock they move themselves; the
// benchmark turns the pacing off with zero intervals.
struct EnrichTiming {
    std::function<std::chrono::steady_clock::time_point()> now
        = [] { return std::chrono::steady_clock::now(); };
    // Pauses the calling worker; true when a stop cut the pause short.
    std::function<bool(std::stop_token, std::chrono::milliseconds)> pause;
    std::chrono::milliseconds tmdb_interval { 120 };
    std::chrono::milliseconds cinemeta_interval { 250 };
    // The pause of a worker after a job failed for the network, and the least pause of every
    // worker after one was throttled (longer when the service's retry-after asks, up to 60 s).
    std::chrono::milliseconds retry_pause { 5000 };
};

struct EnrichSetup {
    std::shared_ptr<data::AppState> st;
    std::shared_ptr<commands::EventSink> events; // null: no events are sent
    // While jobs wait or are in work they count as background work, so that a headless caller
    // can wait for them. Null: not counted.
    std::shared_ptr<commands::BackgroundWork> background;
    // The services each job uses; null reads them from the settings for every job.
    std::function<MetaServices()> services;
    EnrichTiming timing;
    std::size_t workers = ENRICH_WORKERS;
};

// {items, pending}: the records of one finished job (one or none) and the jobs still waiting.
OrderedJson meta_items_payload(const std::vector<ItemMeta>& items, std::size_t pending);

class EnrichQueue {
public:
    explicit EnrichQueue(EnrichSetup setup);
    ~EnrichQueue();
    EnrichQueue(const EnrichQueue&) = delete;
    EnrichQueue& operator=(const EnrichQueue&) = delete;

    // The queueing step of the enrichment command, with the ids that need a lookup in the
    // page's order. Starts the workers the first time. A configuration that differs from the
    // held one in tmdb, tmdbKey or language first empties both lanes and the pending set and
    // clears the latch; the configuration is then stored. `replace` drops the jobs waiting in
    // the back lane. Visible ids go to the front of the priority lane in the given order (one
    // already pending moves there); others go to the front of the back lane unless pending.
    // Answers the larger of the jobs now waiting and the ids this call queued.
    std::size_t enqueue(const MetaConfig& config, MetaKind kind, std::span<const std::int64_t> ids,
        bool visible, bool replace);

    // Ends and joins the workers; jobs left waiting are dropped. Idempotent; not from a worker.
    void stop();

    // What the queue holds now, for tests and the log.
    struct Snapshot {
        std::vector<EnrichJob> priority;
        std::vector<EnrichJob> back;
        std::size_t pending = 0;
        std::optional<std::string> auth_error;
        std::optional<MetaConfig> config;
    };
    Snapshot snapshot() const;
    // How many workers run (0 before the first call that queues).
    std::size_t worker_count() const;

private:
    struct Taken {
        EnrichJob job;
        std::optional<MetaConfig> config;
    };

    void start_workers();
    void run_worker(std::stop_token stop, std::size_t number);
    std::optional<Taken> take(std::stop_token stop);
    // False when a stop came during the wait.
    bool pace(std::stop_token stop, const MetaConfig& config);
    void finish(const EnrichJob& job, const Result<ItemMeta, MetaError>& outcome, std::stop_token stop);
    // Keeps the background-work ticket while the pending set is not empty. Inside m_mutex.
    void track_pending();
    void emit(std::string_view name, const OrderedJson& payload) const;

    // Set at construction, read-only after.
    const EnrichSetup m_setup;

    // Inside m_mutex; m_wake is used with it.
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<EnrichJob> m_priority;
    std::deque<EnrichJob> m_back;
    std::optional<MetaConfig> m_config;
    std::optional<std::string> m_auth_error;
    PendingJobs m_pending;
    // Throttled tries of the jobs that the service has throttled and that wait for another.
    std::unordered_map<EnrichJob, std::size_t, EnrichJobHash> m_throttled;
    commands::BackgroundWork::Ticket m_ticket;
    bool m_tracked = false;

    // Inside m_pacing_mutex, which is never held together with m_mutex: when the last job
    // was let start, first the moment the queue was made.
    std::mutex m_pacing_mutex;
    std::chrono::steady_clock::time_point m_last_start;
    // No job starts before this instant (ticks of the timing clock's time point), set when the
    // service throttles a job. Atomic, as it is set without the pacing mutex, which a pausing
    // worker holds.
    std::atomic<std::chrono::steady_clock::rep> m_resume_ticks { 0 };

    // Inside m_threads_mutex.
    mutable std::mutex m_threads_mutex;
    bool m_started = false;
    bool m_stopped = false;
    std::vector<std::jthread> m_threads;
};

// The enrichment command's body: with a configuration that selects a service, the ids whose
// stored record of that service is missing or stale (a found record after 30 days, a
// not-found one after 7) are queued. Answers 0 without touching the queue when neither
// service is selected; fails with "db" when the library can't be read.
Result<std::size_t, MetaError> meta_enrich_blocking(EnrichQueue& queue, const data::AppState& st,
    const MetaConfig& config, MetaKind kind, std::span<const std::int64_t> ids, bool visible, bool replace);

// The ids, in order and with repeats, whose stored record of `source` is missing or stale at
// `now_ms`. A chunk of ids whose read fails counts as missing.
std::vector<std::int64_t> stale_enrich_ids(data::Connection& db, MetaKind kind, std::string_view source,
    std::span<const std::int64_t> ids, std::int64_t now_ms);

} // namespace vexa::meta
