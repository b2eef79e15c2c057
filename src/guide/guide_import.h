// The guide import of a playlist: its guide sources are tried in order (the default first,
// later ones only when the default gave nothing, or for the channels still without a guide
// when the playlist fills gaps), each streamed through the XMLTV reader into the programme
// store; each source's outcome is recorded, programmes that ended more than 14 days ago are
// purged, and progress goes to the page as "epg://state". One import runs at a time in the
// process: a request made meanwhile is queued and served by the running import. The
// GuideImporter is shared state; any thread may call it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/app_state.h"
#include "guide/epg_source.h"
#include "util/guarded.h"
#include "util/unix_time.h"

namespace vexa::commands {
class BackgroundWork;
class EventSink;
} // namespace vexa::commands

namespace vexa::guide {

inline constexpr std::string_view GUIDE_LOG_TARGET = "vizuzidevadovizud_eri::playlist::sync";
inline constexpr std::string_view NO_GUIDE_SOURCE_TEXT = "This playlist has no TV guide source.";
// Programmes that ended longer ago than this are purged after every import (14 days).
inline constexpr std::int64_t GUIDE_KEEP_MS = 1'209'600'000;

// The record of "epg://state".
struct EpgState {
    enum class Status { Syncing, Done, Error };
    Status status = Status::Syncing;
    std::int64_t playlist_id = 0;
    std::string source_id;
    std::int64_t programs = 0; // Syncing and Done
    std::string message; // Error

    bool operator==(const EpgState&) const = default;
};

// Keys status, playlistId, sourceId, then programs or message.
nlohmann::ordered_json serialize_epg_state(const EpgState& state);

// Logs "epg: {json}" and sends "epg://state" (when there is a sink).
void emit_epg_state(commands::EventSink* events, const EpgState& state);

// The sources of a playlist in import order (the default first: the playlist's own selected
// source, else the first listed; then the rest, each id and trimmed address once) and its
// fill-gaps preference. A failed read gives no sources.
struct GuidePlan {
    std::vector<EpgSource> sources;
    bool fill_gaps = false;
};
GuidePlan epg_plan(data::Writer& writer, std::int64_t playlist_id);

struct GuideImportServices {
    std::shared_ptr<commands::EventSink> events; // null: no events are sent
    // The wall clock of the purge, in Unix ms; tests move it.
    std::function<std::int64_t()> now_unix_ms = [] { return util::now_unix_ms(); };
};

class GuideImporter {
public:
    GuideImporter(std::shared_ptr<data::AppState> state, GuideImportServices services,
        std::shared_ptr<commands::BackgroundWork> background = nullptr);
    // Stops the imports' threads (downloads end, reading stops) and joins them.
    ~GuideImporter();
    GuideImporter(const GuideImporter&) = delete;
    GuideImporter& operator=(const GuideImporter&) = delete;

    // Imports the playlist on the calling thread, then every playlist queued meanwhile; when
    // an import already runs, queues the playlist and returns at once. A stop request ends
    // the import in progress early.
    void run(std::int64_t playlist_id, std::stop_token stop = {});

    // run() on a new thread "epg-{id}"; returns at once.
    void spawn(std::int64_t playlist_id);

private:
    void import_playlist(std::int64_t playlist_id, std::stop_token stop);

    // Set at construction, read-only after.
    const std::shared_ptr<data::AppState> m_state;
    const GuideImportServices m_services;
    const std::shared_ptr<commands::BackgroundWork> m_background;

    // The playlists waiting; the load control's guide_busy flag is written only inside it.
    util::Guarded<std::deque<std::int64_t>> m_queue;

    // Inside m_threads_mutex: the threads spawn() started, each with its finished flag.
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::mutex m_threads_mutex;
    std::list<Worker> m_threads;
};

} // namespace vexa::guide
