#include "meta/library/enrich_queue.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "commands/event_sink.h"
#include "commands/panic.h"
#include "diagnostics/crash_report.h"
#include "meta/library/item_meta_store.h"
#include "util/stop_wait.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

using Clock = std::chrono::steady_clock;

// A found record is looked up again after 30 days, a not-found one after 7.
constexpr std::int64_t FOUND_FRESH_MS = 2'592'000'000;
constexpr std::int64_t NOT_FOUND_FRESH_MS = 604'800'000;

EnrichSetup with_defaults(EnrichSetup setup)
{
    if (!setup.timing.pause)
        setup.timing.pause = [](std::stop_token stop, std::chrono::milliseconds pause) {
            return util::stop_requested_within(stop, pause);
        };
    if (!setup.services) {
        setup.services = [st = setup.st] { return load_meta_services(*st); };
    }
    return setup;
}

// The settings that decide what a job answers; `cinemeta` alone does not, as TMDB wins.
bool same_lookups(const MetaConfig& a, const MetaConfig& b)
{
    return a.tmdb == b.tmdb && a.tmdb_key == b.tmdb_key && a.language == b.language;
}

// The longest the whole pool pauses for one throttled job, whatever the service asks.
constexpr std::chrono::seconds LONGEST_THROTTLE_PAUSE { 60 };

bool is_throttled(const MetaError& error)
{
    return error.code == "rate_limited";
}

bool is_retried(const MetaError& error)
{
    return error.code == "network" || is_throttled(error);
}

void remove_all(std::deque<EnrichJob>& lane, const EnrichJob& job)
{
    lane.erase(std::remove(lane.begin(), lane.end(), job), lane.end());
}

} // namespace

std::size_t EnrichJobHash::operator()(const EnrichJob& job) const noexcept
{
    return std::hash<std::int64_t>()(job.id) ^ (job.kind == MetaKind::Series ? 0x9e3779b97f4a7c15ULL : 0);
}

bool pending_insert(PendingJobs& pending, EnrichJob job)
{
    return !pending.insert(job).second;
}

OrderedJson meta_items_payload(const std::vector<ItemMeta>& items, std::size_t pending)
{
    OrderedJson payload;
    payload["items"] = serialize_meta_items(items);
    payload["pending"] = pending;
    return payload;
}

EnrichQueue::EnrichQueue(EnrichSetup setup)
    : m_setup(with_defaults(std::move(setup)))
{
}

EnrichQueue::~EnrichQueue()
{
    stop();
}

void EnrichQueue::start_workers()
{
    std::lock_guard threads(m_threads_mutex);
    if (m_started || m_stopped)
        return;
    m_started = true;
    {
        std::lock_guard pacing(m_pacing_mutex);
        m_last_start = m_setup.timing.now();
    }
    for (std::size_t n = 0; n < m_setup.workers; ++n) {
        try {
            m_threads.emplace_back([this, n](std::stop_token stop) {
                // Named, with a signal stack of its own, so that even a crash on it is reported.
                diagnostics::run_guarded(fmt::format("meta-enrich-{}", n), [&] { run_worker(stop, n); });
            });
        } catch (const std::system_error&) {
            // A worker the system refuses is left out; the others share the work.
        }
    }
}

void EnrichQueue::stop()
{
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(m_threads_mutex);
        m_stopped = true;
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread.request_stop();
    threads.clear(); // joins
    std::lock_guard lock(m_mutex);
    m_priority.clear();
    m_back.clear();
    m_pending.clear();
    m_throttled.clear();
    track_pending();
}

std::size_t EnrichQueue::enqueue(
    const MetaConfig& config, MetaKind kind, std::span<const std::int64_t> ids, bool visible, bool replace)
{
    start_workers();
    std::size_t count = 0;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(m_mutex);
        // Jobs queued for another key or language must not be done with this one.
        if (!m_config || !same_lookups(*m_config, config)) {
            m_priority.clear();
            m_back.clear();
            m_pending.clear();
            m_throttled.clear();
            m_auth_error.reset();
        }
        m_config = config;
        if (replace) {
            for (const auto& job : m_back)
                m_pending.erase(job);
            m_back.clear();
        }
        // Backwards, each to the front: the call's ids end up first, in the page's order.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
            const EnrichJob job { kind, *it };
            if (visible) {
                if (m_pending.contains(job)) {
                    remove_all(m_back, job);
                    remove_all(m_priority, job);
                }
                m_priority.push_front(job);
                m_pending.insert(job);
            } else if (!pending_insert(m_pending, job)) {
                m_back.push_front(job);
                ++count;
            }
        }
        if (visible)
            count = ids.size();
        waiting = m_priority.size() + m_back.size();
        track_pending();
    }
    m_wake.notify_all();
    return std::max(waiting, count);
}

EnrichQueue::Snapshot EnrichQueue::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return Snapshot { { m_priority.begin(), m_priority.end() }, { m_back.begin(), m_back.end() },
        m_pending.size(), m_auth_error, m_config };
}

std::size_t EnrichQueue::worker_count() const
{
    std::lock_guard lock(m_threads_mutex);
    return m_threads.size();
}

void EnrichQueue::track_pending()
{
    if (!m_pending.empty() && !m_tracked && m_setup.background) {
        m_ticket = m_setup.background->begin("meta-enrich");
        m_tracked = true;
    } else if (m_pending.empty() && m_tracked) {
        m_ticket = {};
        m_tracked = false;
    }
}

std::optional<EnrichQueue::Taken> EnrichQueue::take(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    const bool ready = m_wake.wait(
        lock, stop, [this] { return !m_auth_error && (!m_priority.empty() || !m_back.empty()); });
    if (!ready)
        return std::nullopt;
    auto& lane = m_priority.empty() ? m_back : m_priority;
    Taken taken { lane.front(), m_config };
    lane.pop_front();
    return taken;
}

bool EnrichQueue::pace(std::stop_token stop, const MetaConfig& config)
{
    const auto interval = config.tmdb ? m_setup.timing.tmdb_interval : m_setup.timing.cinemeta_interval;
    // Held across the pause: the workers together start at most one job per interval, and
    // none before a throttling service lets them (read again after each pause, as a worker
    // may have been throttled meanwhile).
    std::lock_guard lock(m_pacing_mutex);
    auto now = m_setup.timing.now();
    while (true) {
        const auto resume = Clock::time_point(Clock::duration(m_resume_ticks.load()));
        const auto earliest = std::max(m_last_start + interval, resume);
        if (now >= earliest)
            break;
        if (m_setup.timing.pause(stop, std::chrono::ceil<std::chrono::milliseconds>(earliest - now)))
            return false;
        now = m_setup.timing.now();
    }
    m_last_start = now;
    return true;
}

void EnrichQueue::finish(
    const EnrichJob& job, const Result<ItemMeta, MetaError>& outcome, std::stop_token stop)
{
    std::size_t waiting = 0;
    bool retried = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.erase(job);
        waiting = m_priority.size() + m_back.size();
        retried = !outcome && is_retried(outcome.error());
        // A throttled job is given up after a few tries, so that a service that keeps
        // answering 429 is not asked for ever on the user's key.
        if (!outcome && is_throttled(outcome.error()) && ++m_throttled[job] >= MAX_THROTTLED_TRIES)
            retried = false;
        if (!retried)
            m_throttled.erase(job);
        if (retried) {
            // Behind everything already waiting; a copy queued meanwhile stands for it.
            if (!pending_insert(m_pending, job))
                m_back.push_back(job);
        } else if (!outcome && is_tmdb_key_failure(outcome.error())) {
            // No job can succeed until the page sends another key.
            m_auth_error = outcome.error().code;
            m_priority.clear();
            m_back.clear();
            m_pending.clear();
            m_throttled.clear();
        }
        track_pending();
    }
    if (!outcome && is_throttled(outcome.error())) {
        // The service throttles the key, not a worker: every worker waits.
        const auto asked = std::min<std::chrono::milliseconds>(
            outcome.error().retry_after.value_or(std::chrono::seconds(0)), LONGEST_THROTTLE_PAUSE);
        const auto until = m_setup.timing.now() + std::max(m_setup.timing.retry_pause, asked);
        const auto wanted = until.time_since_epoch().count();
        // Only ever later: another worker may have set a longer pause meanwhile.
        auto current = m_resume_ticks.load();
        while (current < wanted && !m_resume_ticks.compare_exchange_weak(current, wanted))
            continue;
    }
    if (outcome) {
        emit(META_ITEMS_EVENT, meta_items_payload({ *outcome }, waiting));
    } else if (retried) {
        // A throttled job's worker waits in pace() with the others instead.
        if (!is_throttled(outcome.error()))
            (void)m_setup.timing.pause(stop, m_setup.timing.retry_pause);
    } else if (is_tmdb_key_failure(outcome.error())) {
        emit(META_ERROR_EVENT, serialize_meta_error(outcome.error()));
    } else {
        emit(META_ITEMS_EVENT, meta_items_payload({}, waiting));
    }
}

void EnrichQueue::emit(std::string_view name, const OrderedJson& payload) const
{
    if (!m_setup.events)
        return;
    try {
        m_setup.events->emit(name, payload);
    } catch (...) {
        // The page misses one update; the record is stored and read again on its next visit.
    }
}

void EnrichQueue::run_worker(std::stop_token stop, std::size_t number)
{
    const std::string name = fmt::format("meta-enrich-{}", number);
    while (auto taken = take(stop)) {
        if (!taken->config || meta_source(*taken->config) == MetaSource::Off) {
            std::lock_guard lock(m_mutex);
            m_pending.erase(taken->job);
            track_pending();
            continue;
        }
        if (!pace(stop, *taken->config))
            return;
        Result<ItemMeta, MetaError> outcome = std::unexpected(MetaError {});
        try {
            const MetaContext context { *m_setup.st, m_setup.services() };
            outcome = resolve_enrich_job(context, taken->job, *taken->config);
        } catch (...) {
            // Only third-party code throws; the job is dropped and the worker goes on.
            outcome = std::unexpected(
                meta_error("internal", commands::answer_panic(name, std::current_exception())));
        }
        finish(taken->job, outcome, stop);
    }
}

std::vector<std::int64_t> stale_enrich_ids(data::Connection& db, MetaKind kind, std::string_view source,
    std::span<const std::int64_t> ids, std::int64_t now_ms)
{
    const auto ages = read_meta_item_ages(db, kind, source, ids);
    std::vector<std::int64_t> stale;
    for (const std::int64_t id : ids) {
        const auto found = ages.find(id);
        const bool fresh = found != ages.end()
            && now_ms - found->second.fetched_at
                <= (found->second.found ? FOUND_FRESH_MS : NOT_FOUND_FRESH_MS);
        if (!fresh)
            stale.push_back(id);
    }
    return stale;
}

Result<std::size_t, MetaError> meta_enrich_blocking(EnrichQueue& queue, const data::AppState& st,
    const MetaConfig& config, MetaKind kind, std::span<const std::int64_t> ids, bool visible, bool replace)
{
    if (meta_source(config) == MetaSource::Off)
        return 0;
    const std::string_view source = config.tmdb ? TMDB_SOURCE : CINEMETA_SOURCE;
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    const auto stale = stale_enrich_ids(*read, kind, source, ids, util::now_unix_ms());
    return queue.enqueue(config, kind, stale, visible, replace);
}

} // namespace vexa::meta
