// The load of an M3U playlist, on the load thread: it opens the address (a local file or a
// download), streams it through the M3U reader into the writer thread, saves the series,
// removes the rows the playlist no longer holds, stamps the load time, brings the guide
// sources up to date and publishes Done. One attempt; the load run retries.
#pragma once

#include <string>
#include <string_view>

#include "data/app_state.h"
#include "data/playlist.h"
#include "playlist/playlist_error.h"
#include "playlist/sync_progress.h"
#include "playlist/sync_run.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::playlist {

// Series rows per transaction.
inline constexpr std::size_t SERIES_BATCH_ROWS = 100;

[[nodiscard]] LoadOutcome sync_m3u(data::PlaylistLoadControl& control, commands::EventSink* events,
    const data::Playlist& playlist, const std::string& address, SyncProgress& progress);

} // namespace vexa::playlist
