// Other copies of the movie or series that is playing: in the usable playlists and in its own
// (providers often carry one film several times, in other languages or qualities), found by
// the shared catalogue id (`tmdb`) and by the cleaned title, scored by how well the version
// tag and the year agree. Blocking on the caller's read connection; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backup/backup_source.h"
#include "data/connection.h"
#include "meta/meta_frame.h"
#include "util/expected.h"

namespace vexa::backup {

// Copies kept per playlist.
inline constexpr std::size_t MAX_TITLE_COPIES = 8;

struct VodCandidate {
    std::string name;
    std::optional<std::string> genre;
    std::optional<std::string> stream_url; // movies only
    std::optional<std::string> cover_url;
    std::optional<std::string> tmdb; // as stored; none when blank or "0"
    std::int64_t id = 0;
    std::int64_t playlist_id = 0;
    std::optional<std::uint16_t> year; // from the title, else (movies) from the release date
};

// The rows of the ids in the database's order, in one statement; none for no ids. The error
// is the database's own message.
[[nodiscard]] Result<std::vector<VodCandidate>, std::string> load_vod_candidates(
    data::Connection& db, meta::MetaKind kind, std::span<const std::int64_t> ids);

// The copies: other playlists' first, then the item's own playlist's, each by score and id, at
// most MAX_TITLE_COPIES per playlist. "No such title" for an id without a row; otherwise the
// database's message or the texts of the playlist health and the title index.
[[nodiscard]] Result<std::vector<BackupSource>, std::string> find_vod_sources(
    data::Connection& db, meta::MetaKind kind, std::int64_t id, std::span<const std::int64_t> exclude);

} // namespace vexa::backup
