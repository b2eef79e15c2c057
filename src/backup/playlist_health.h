// Which playlists may serve as backups: each playlist's health ("ok", "expired", "empty",
// "demo") from its stored account record and its row counts. Only "ok" playlists are searched
// or indexed ahead of time; the page lists all of them. Blocking reads on the caller's read
// connection; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/connection.h"
#include "util/expected.h"

namespace vexa::backup {

struct BackupPlaylist {
    std::int64_t id = 0;
    std::string name;
    std::string_view status; // "ok", "expired", "empty" or "demo"
    std::int64_t live = 0; // rows of `channels`, hidden ones included
    std::int64_t movies = 0; // rows of `vod`
    std::int64_t series = 0; // rows of `series`
};

// A playlist that may be searched: (id, name).
using UsablePlaylist = std::pair<std::int64_t, std::string>;

// {id, name, status, live, movies, series}.
nlohmann::ordered_json backup_playlist_json(const BackupPlaylist& playlist);

// The rows of the playlist in "channels", "vod" or "series"; 0 on any failure.
std::int64_t count_playlist_rows(data::Connection& db, std::string_view table, std::int64_t playlist_id);

// Every playlist in ascending id with its health. Fails only when the playlist list cannot be
// read, with the library error's display text ("sqlite: …").
[[nodiscard]] Result<std::vector<BackupPlaylist>, std::string> classify_playlist_health(data::Connection& db);

// The "ok" playlists whose id is not in `exclude`, in the same order.
[[nodiscard]] Result<std::vector<UsablePlaylist>, std::string> usable_backup_playlists(
    data::Connection& db, std::span<const std::int64_t> exclude);

} // namespace vexa::backup
