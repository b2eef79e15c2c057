// The live progress of the one running playlist load: the message, the phases running and
// finished, the counts found so far and a download fraction. The load thread (and an Xtream
// load's writer thread) change it through begin_sync_phase, finish_sync_phase and
// report_parse_progress; every change is published as a Syncing snapshot through the
// emitter, under the record's mutex, so snapshots reach the page in the order of the changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/sync_state.h"
#include "util/guarded.h"

namespace vexa::playlist {

// Publishes one state (emit_sync_state bound to the application). Called with the progress
// mutex held, so it must not touch the progress record.
using SyncEmitter = std::function<void(const data::SyncState&)>;

// Phase ids, compared by text, and the messages shown when they begin.
inline constexpr std::string_view PHASE_DOWNLOAD = "download";
inline constexpr std::string_view PHASE_PARSE = "parse";
inline constexpr std::string_view PHASE_SAVE = "save";
inline constexpr std::string_view DOWNLOAD_MESSAGE = "Downloading playlist...";
inline constexpr std::string_view PARSE_MESSAGE = "Parsing...";
inline constexpr std::string_view SAVE_MESSAGE = "Saving series...";

// One per load run (retries included); lent to the functions that report.
class SyncProgress {
public:
    SyncProgress(std::int64_t playlist_id, SyncEmitter emitter);
    SyncProgress(const SyncProgress&) = delete;
    SyncProgress& operator=(const SyncProgress&) = delete;

    std::int64_t playlist_id() const { return m_playlist_id; }

    struct Fields {
        std::string message;
        std::vector<std::string> running;
        std::vector<std::string> finished;
        std::uint64_t live = 0;
        std::uint64_t vod = 0;
        std::uint64_t series = 0;
        float progress = -1.0f;
    };

    // Changes the fields under the mutex and publishes the snapshot that results.
    template <typename Fn> void update_and_publish(Fn&& change)
    {
        m_fields.with_lock([&](Fields& fields) {
            if (change(fields))
                m_emitter(snapshot(fields));
        });
    }

    // A copy of the current Syncing snapshot, for tests.
    data::SyncState snapshot_for_testing() const;

private:
    data::SyncState snapshot(const Fields& fields) const;

    // Set at construction, read-only after.
    const std::int64_t m_playlist_id;
    const SyncEmitter m_emitter;
    // The live fields, inside their mutex.
    util::Guarded<Fields> m_fields;
};

// Sets the message, resets the fraction to indeterminate and adds the phase to `running`
// (once); always publishes.
void begin_sync_phase(SyncProgress& progress, std::string_view phase, std::string_view message);

// Moves the phase from `running` to `finished` and publishes; a phase that is not running
// changes nothing and publishes nothing.
void finish_sync_phase(SyncProgress& progress, std::string_view phase);

// The counters an M3U load shares with its parse reports: live channels taken, movies taken
// and distinct series so far. Written and read on the load thread only.
struct EntryCounters {
    std::uint64_t live = 0;
    std::uint64_t movies = 0;
    std::uint64_t series = 0;
};

// The state of the parse reports of one M3U attempt; owned by the load thread.
struct ParseReporter {
    SyncProgress* progress = nullptr;
    const EntryCounters* counters = nullptr;
    std::shared_ptr<const std::atomic<bool>> cancel;
    std::optional<std::uint64_t> total_bytes; // when the size is known
    std::chrono::steady_clock::time_point last_emission = std::chrono::steady_clock::now();
};

// Reports at most once per 500 ms: "Parsing... ({} live · {} movies · {} series)", the counts
// and the fraction of the known total (capped at 1.0; -1 when unknown). Returns false once
// the load has been cancelled, whether or not this call published.
[[nodiscard]] bool report_parse_progress(ParseReporter& reporter, std::uint64_t bytes_read);

// The minimum time between two parse reports.
inline constexpr std::chrono::milliseconds PARSE_REPORT_INTERVAL { 500 };

} // namespace vexa::playlist
