// The receiver of an M3U load's parsed items, on the load thread: it switches the progress
// from "download" to "parse" at the first item, sends channels and movies to the writer
// thread in batches of 1000, drops movies and episodes of live-only playlists, and gathers
// episodes by series name in the order each series first appeared.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "playlist/classify.h"
#include "playlist/import_batch.h"
#include "playlist/sync_progress.h"

namespace vexa::playlist {

// Owned by the load thread for one M3U attempt; lives until its series are saved.
struct EntrySink {
    // Set at creation.
    std::shared_ptr<const std::atomic<bool>> cancel;
    SyncProgress* progress = nullptr;
    std::shared_ptr<ImportBatchChannel> writer; // bounded to IMPORT_QUEUE_BATCHES
    // Written batches coming back, bounded to IMPORT_SPARE_BATCHES; none without it.
    std::shared_ptr<ImportBatchChannel> spares;
    bool live_only = false;
    // A playlist fetched from the network may name only network streams: an entry naming a
    // local file, a bare path or one of the player's own protocols (edl://, av://lavfi:...)
    // would have the player open the user's files or run filter graphs. Such entries
    // (util::is_network_stream_address) are dropped and counted here.
    bool network_streams_only = false;
    std::size_t dropped_local = 0;

    bool started = false;
    std::optional<std::string> guide_url; // from the last header item
    std::vector<ChannelRow> live_batch;
    std::vector<VodRow> movie_batch;
    EntryCounters counters; // shared with the parse reports
    std::unordered_map<std::string, std::vector<M3uEpisode>> series; // by exact name
    std::vector<std::string> series_order; // names in order of first appearance
    // A send that found the writer neither taking batches nor gone within the send limit:
    // the batch is lost, so the load must fail rather than save.
    bool writer_stalled = false;
};

// A fresh sink with both batches sized for a full batch.
EntrySink make_entry_sink(std::shared_ptr<const std::atomic<bool>> cancel, SyncProgress* progress,
    std::shared_ptr<ImportBatchChannel> writer, bool live_only);

// Takes one item. False to stop reading: the load was cancelled or the writer has gone.
[[nodiscard]] bool m3u_entry_sink(EntrySink& sink, M3uItem&& item);

// Sends the live batch, then the movie batch, as they are (possibly empty). False when the
// writer has gone.
bool flush_entry_sink(EntrySink& sink);

} // namespace vexa::playlist
