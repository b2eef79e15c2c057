// The metadata cache: service answers, matches and saved screens as JSON texts under text
// keys in table meta_cache, each stamped with the time of its write. Readers decide how old
// a value may be; an expired row stays as the fallback for a failed request. Blocking (one
// database statement); any plain thread or the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "data/app_state.h"
#include "meta/meta_frame.h"

namespace vexa::meta {

// How long each family of entries is fresh, in milliseconds. 0 accepts any age.
inline constexpr std::int64_t ANY_AGE_MS = 0;
inline constexpr std::int64_t SIX_HOURS_MS = 21'600'000;
inline constexpr std::int64_t THREE_DAYS_MS = 259'200'000;
inline constexpr std::int64_t SEVEN_DAYS_MS = 604'800'000;
inline constexpr std::int64_t THIRTY_DAYS_MS = 2'592'000'000;

inline constexpr std::int64_t TMDB_DETAILS_FRESH_MS
    = SEVEN_DAYS_MS; // "tmdb:{path}:{id}:{locale}", recs, basic
inline constexpr std::int64_t TMDB_LIST_FRESH_MS = SIX_HOURS_MS; // "tmdb:list:…", "cine:catalog:…"
inline constexpr std::int64_t TMDB_GENRES_FRESH_MS = SEVEN_DAYS_MS; // "tmdb:genres:{path}:{locale}"
inline constexpr std::int64_t TMDB_SEASON_FRESH_MS = THREE_DAYS_MS; // "tmdb:season:{id}:{n}:{locale}"
inline constexpr std::int64_t CINEMETA_META_FRESH_MS = SEVEN_DAYS_MS; // "cine:{kind}:{id}"

// The stored value when it is younger than max_age_ms (strictly), or of any age for 0. Any
// failure (no database, no row, a broken row) reads as absent.
std::optional<std::string> meta_cache_get(
    const data::AppState& st, std::string_view key, std::int64_t max_age_ms);

// The same value parsed as JSON; a value that does not parse reads as absent too.
std::optional<Json> meta_cache_get_json(
    const data::AppState& st, std::string_view key, std::int64_t max_age_ms);

// Stores the value stamped with now, replacing any row of the key. A failed write is dropped.
void meta_cache_put(const data::AppState& st, std::string_view key, std::string_view value);

// The loading rule of every cached service answer: a fresh copy that parses; else the
// request, whose answer is stored as compact JSON; else, when the request fails, a stored
// copy of any age that parses, unless the failure is a rejected or missing TMDB key
// ("tmdb_auth", "tmdb_no_key"), which is always reported.
Result<Json, MetaError> cached_fetch(const data::AppState& st, std::string_view key, std::int64_t fresh_ms,
    const std::function<Result<Json, MetaError>()>& request);

} // namespace vexa::meta
