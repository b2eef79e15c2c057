// The rows of `playlists`: reading them into records and writing them. Reads take any
// connection (a read connection, or the writer while its lock is held); writes take the writer
// connection with its lock held by the caller for the whole call. The Xtream password is
// sealed on the way in and opened on the way out, so holders of a Playlist see it as typed; an
// empty one (every M3U playlist's) is kept as it is and needs no key.
#pragma once

#include "data/app_error.h"
#include "data/playlist.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace vexa::data {

class Connection;
class Statement;

inline constexpr std::string_view PLAYLIST_COLUMNS = "id, name, type, url, xtream_server, xtream_username, "
                                                     "xtream_password, epg_url, last_synced, channel_count, "
                                                     "has_pin, remote_id, live_only";

// The message of an insert or update whose password could not be sealed (nothing is written).
inline constexpr std::string_view SEAL_FAILED_TEXT = "Could not store the password securely on this device.";

// Reads the current row by column name; the first column of the wrong storage class fails it.
[[nodiscard]] Result<Playlist, AppError> playlist_from_row(const Statement& row);

// Every playlist, ascending id.
[[nodiscard]] Result<std::vector<Playlist>, AppError> list_playlists(Connection& db);

// Nothing when no row has the id.
[[nodiscard]] Result<std::optional<Playlist>, AppError> get_playlist(Connection& db, std::int64_t id);

// The new row's id. The server address passes through ensure_http_scheme.
[[nodiscard]] Result<std::int64_t, AppError> insert_playlist(
    Connection& writer, const NewPlaylist& playlist);

// Replaces all ten user-editable columns; an id with no row changes nothing.
[[nodiscard]] Result<void, AppError> update_playlist(
    Connection& writer, std::int64_t id, const NewPlaylist& playlist);

// The playlist's stored guide address; nothing clears it.
[[nodiscard]] Result<void, AppError> set_playlist_epg_url(
    Connection& writer, std::int64_t playlist_id, const std::optional<std::string>& epg_url);

// Stamps the playlist's load time (now) and channel count after a load.
[[nodiscard]] Result<void, AppError> set_last_synced(
    Connection& writer, std::int64_t playlist_id, std::int64_t channel_count);

// Removes the playlist's watch history (it has no foreign key), then the row with its channels,
// movies, series, guide sources and preferences. All of it in one transaction, so a failure
// leaves everything as it was (inside a caller's open transaction, through a savepoint).
[[nodiscard]] Result<void, AppError> delete_playlist(Connection& writer, std::int64_t id);

} // namespace vexa::data
