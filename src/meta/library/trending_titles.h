// Which of this week's popular movies or series the playlist has: TMDB's weekly trending
// list (or Cinemeta's top catalogue), kept six hours for every playlist and language, matched
// to the playlist's library by title. Blocking (at most two requests and read connections);
// the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meta/meta_frame.h"
#include "meta/meta_services.h"

namespace vexa::meta {

// How many library items the answer holds at most.
inline constexpr std::size_t TRENDING_LIMIT = 20;

// The matched library items, most popular first. Both services off: [] without any work. A
// failed fetch falls back on an older copy, unless TMDB refused the key ("tmdb_auth").
Result<OrderedJson, MetaError> meta_trending_blocking(const MetaContext& context, const MetaConfig& config,
    MetaKind kind, std::int64_t playlist_id, const std::vector<std::string>& hidden);

} // namespace vexa::meta
