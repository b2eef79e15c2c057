// Working out an item's stored match when the details or episodes of a library item are
// asked for: the stored record when there is one (an automatic "nothing found" only while it
// is younger than 72 hours), else the provider's or the library's TMDB id and the services'
// title searches; then the missing IMDb id through Cinemeta and the missing TMDB id through
// TMDB's /find. What it finds is stored through stored_match.h. Blocking (database and
// network); plain threads or the blocking pool, several at once (the last write stands).
#pragma once

#include <cstdint>
#include <optional>

#include "meta/match_ids.h"
#include "meta/meta_frame.h"
#include "meta/meta_services.h"

namespace vexa::meta {

// An automatic record without ids this old or older (ms) is resolved again.
inline constexpr std::int64_t EMPTY_MATCH_RETRY_MS = 259'200'000;

// The item's match. Fails with code "db" when the stored record can't be read, with the
// library lookup's error (not_found "No such movie" / "No such series", "db") when a
// resolution needs the row and it is gone, and with a failed title search (TMDB's always,
// Cinemeta's only while TMDB is off); nothing is stored then.
Result<MatchIds, MetaError> resolve_match_ids(const MetaContext& context, const MetaConfig& config,
    MetaKind kind, std::int64_t id, std::optional<std::uint64_t> provider_tmdb);

// The same with the clock read by the caller (Unix ms), which decides the age of a stored
// "nothing found".
Result<MatchIds, MetaError> resolve_match_ids_at(const MetaContext& context, const MetaConfig& config,
    MetaKind kind, std::int64_t id, std::optional<std::uint64_t> provider_tmdb, std::int64_t now_ms);

} // namespace vexa::meta
