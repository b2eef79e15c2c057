// The load of an M3U playlist, on the load thread: it opens the address (a local file or a
// download), streams it through the M3U reader into the writer thread, saves the series,
// removes the rows the playlist no longer holds, stamps the load time, brings the guide
// sources up to date and publishes Done. One attempt; the load run retries.
#pragma once

#include <string>
#include <string_view>

#include "data/app_state.h"
#include "data/playlist.h"
#include "playlist/sync_progress.h"
#include "playlist/sync_run.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::playlist {

inline constexpr std::string_view EMPTY_PLAYLIST_TEXT = "The playlist is empty or not a valid M3U file.";
inline constexpr std::string_view SAVE_FAILED_TEXT = "Saving the playlist failed unexpectedly.";
// A playlist deleted while it loads, as sync_start says of a missing one.
inline constexpr std::string_view NO_SUCH_PLAYLIST_TEXT = "no such playlist";
// Series rows per transaction.
inline constexpr std::size_t SERIES_BATCH_ROWS = 100;

[[nodiscard]] LoadOutcome sync_m3u(data::PlaylistLoadControl& control, commands::EventSink* events,
    const data::Playlist& playlist, const std::string& address, SyncProgress& progress);

// The reader's reason for refusing the input, as a sentence: "This address is not a playlist
// (it may be a single stream)."
std::string not_a_playlist_text(std::string_view reason);

// "Download interrupted: {}" with the read error's text, credentials masked.
std::string download_interrupted_text(std::string_view error_text);

} // namespace vexa::playlist
