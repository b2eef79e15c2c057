// Cinemeta entries: the request of one entry by id, the cached loader that turns it into
// MetaDetails, the episodes of one season from its videos, and the id reader of a TMDB
// result. The readers are pure and never fail; the loaders block on one request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/sources/meta_details.h"
#include "meta/sources/meta_http.h"

namespace vexa::meta {

// GET /meta/{kind}/{id}.json: the "meta" object when it is an object with an "id", else none.
Result<std::optional<Json>, MetaError> cinemeta_fetch_meta(
    const MetaServices& services, MetaKind kind, std::string_view cinemeta_id);

struct CinemetaDetails {
    MetaDetails details;
    Json entry; // what the details were built from, for read_cinemeta_episodes
};

// Through the cache ("cine:{kind}:{id}", 7 days; a service without the entry is remembered
// as "null"). None when Cinemeta has no entry for the id.
Result<std::optional<CinemetaDetails>, MetaError> load_cinemeta_details(
    const MetaContext& context, MetaKind kind, std::string_view cinemeta_id);

MetaDetails read_cinemeta_details(MetaKind kind, const Json& entry);

// The videos of one season, sorted by episode number (stable).
std::vector<MetaEpisode> read_cinemeta_episodes(const Json& entry, std::int64_t season);

// `id` of a TMDB result when it is an integer of 0 or more.
std::optional<std::uint64_t> read_tmdb_id(const Json& result);

} // namespace vexa::meta
