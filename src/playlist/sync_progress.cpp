/*
 * Keeps the live fields of a load behind one mutex and turns each accepted change into a Syncing
 * state for the emitter. Phases enter the running list when they begin and move to the finished
 * list when they end, while parse reports overwrite the message, counts and fraction. Each change
 * runs as a callback under the mutex, and its return value decides whether a snapshot is
 * published.
 */
#include "playlist/sync_progress.h"

#include <algorithm>

#include <fmt/format.h>

namespace vexa::playlist {

SyncProgress::SyncProgress(std::int64_t playlist_id, SyncEmitter emitter)
    : m_playlist_id(playlist_id)
    , m_emitter(std::move(emitter))
{
}

// Takes no lock itself, because update_and_publish calls it with the mutex already held; locking
// again here could deadlock.
data::SyncState SyncProgress::snapshot(const Fields& fields) const
{
    data::SyncState state;
    state.status = data::SyncStatus::Syncing;
    state.playlist_id = m_playlist_id;
    state.phase = fields.message;
    state.live = fields.live;
    state.vod = fields.vod;
    state.series = fields.series;
    state.progress = static_cast<double>(fields.progress);
    state.running = fields.running;
    state.finished = fields.finished;
    return state;
}

data::SyncState SyncProgress::snapshot_for_testing() const
{
    return m_fields.with_lock([&](const Fields& fields) { return snapshot(fields); });
}

void begin_sync_phase(SyncProgress& progress, std::string_view phase, std::string_view message)
{
    progress.update_and_publish([&](SyncProgress::Fields& fields) {
        fields.message = std::string(message);
        fields.progress = -1.0f;
        // Beginning a phase twice must not list it twice, yet the new message still has to go out,
        // so the callback returns true either way.
        if (std::find(fields.running.begin(), fields.running.end(), phase) == fields.running.end())
            fields.running.emplace_back(phase);
        return true;
    });
}

void finish_sync_phase(SyncProgress& progress, std::string_view phase)
{
    progress.update_and_publish([&](SyncProgress::Fields& fields) {
        auto removed = std::remove(fields.running.begin(), fields.running.end(), phase);
        // Without this check, ending a phase that never began, or ending it twice, would add it to
        // the finished list.
        if (removed == fields.running.end())
            return false;
        fields.running.erase(removed, fields.running.end());
        fields.finished.emplace_back(phase);
        return true;
    });
}

bool report_parse_progress(ParseReporter& reporter, std::uint64_t bytes_read)
{
    const auto now = std::chrono::steady_clock::now();
    // last_emission starts at the reporter's creation, so the first report also waits 500 ms;
    // calls in between only check for a cancel.
    if (now - reporter.last_emission >= PARSE_REPORT_INTERVAL) {
        reporter.last_emission = now;
        float fraction = -1.0f;
        // Reading more than the announced size is capped: 300 bytes of 200 gives 1.5, reported as
        // 1.0.
        if (reporter.total_bytes)
            fraction
                = std::min(static_cast<float>(bytes_read) / static_cast<float>(*reporter.total_bytes), 1.0f);
        const EntryCounters counters = reporter.counters ? *reporter.counters : EntryCounters {};
        std::string message = fmt::format("Parsing... ({} live \u00b7 {} movies \u00b7 {} series)",
            counters.live, counters.movies, counters.series);
        if (reporter.progress != nullptr)
            reporter.progress->update_and_publish([&](SyncProgress::Fields& fields) {
                fields.message = std::move(message);
                fields.live = counters.live;
                fields.vod = counters.movies;
                fields.series = counters.series;
                fields.progress = fraction;
                return true;
            });
    }
    // Outside the interval check, so a cancel is noticed on every call; without a cancel flag the
    // answer is true.
    return !(reporter.cancel && reporter.cancel->load());
}

} // namespace vexa::playlist
