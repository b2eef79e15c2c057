// Finds, for a cleaned provider title and its optional year, the one TMDB or Cinemeta entry
// that is the same movie or series, or decides there is none. Every candidate of the service's
// search is scored by title similarity plus a year bonus; only a clear match (0.8 or more) is
// taken. The decision is remembered under a "best:" key of the metadata cache: a match for 30
// days, "no match" for 3. Errors of the service are returned and never remembered. Blocking
// (at most two requests); plain threads or the blocking pool, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/sources/meta_http.h"

namespace vexa::meta {

inline constexpr double MATCH_THRESHOLD = 0.8;

// "best:{source}:{kind}:{locale}:{normalised title}:{year or empty}".
std::string best_match_key(std::string_view source, MetaKind kind, std::string_view locale,
    std::string_view clean_title, std::optional<std::uint16_t> year);

// +0.25 for the same year, +0.1 one year apart, −0.35 further apart, 0 when either is unknown.
double year_bonus(std::optional<std::uint16_t> query, std::optional<std::uint16_t> candidate);

// The first page of /search/{movie|tv}: the `results` in the service's order.
Result<std::vector<Json>, MetaError> tmdb_search(const MetaServices& services, const TmdbAuth& auth,
    MetaKind kind, std::string_view query, std::optional<std::uint16_t> year);

// /catalog/{kind}/top/search={query}.json: the `metas` in the service's order.
Result<std::vector<Json>, MetaError> cinemeta_catalog_search(
    const MetaServices& services, MetaKind kind, std::string_view query);

// The TMDB search result the clean title stands for, or none.
Result<std::optional<Json>, MetaError> match_tmdb_item(const MetaContext& context, const MetaConfig& config,
    MetaKind kind, std::string_view clean_title, std::optional<std::uint16_t> year);

// The Cinemeta meta object the clean title stands for, or none.
Result<std::optional<Json>, MetaError> match_cinemeta_item(const MetaContext& context, MetaKind kind,
    std::string_view clean_title, std::optional<std::uint16_t> year);

} // namespace vexa::meta
