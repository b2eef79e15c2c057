// The numbers of live channels, movies and series a playlist holds (hidden channels
// included). Any connection: a read connection, or the writer with its lock held.
#pragma once

#include <cstdint>
#include <expected>

#include "data/app_error.h"
#include "util/expected.h"

namespace vexa::data {
class Connection;
}

namespace vexa::playlist {

struct PlaylistCounts {
    std::int64_t live = 0;
    std::int64_t vod = 0;
    std::int64_t series = 0;

    bool operator==(const PlaylistCounts&) const = default;
};

// The first failing count ends the call with its error.
[[nodiscard]] Result<PlaylistCounts, data::AppError> count_playlist_items(
    data::Connection& db, std::int64_t playlist_id);

} // namespace vexa::playlist
