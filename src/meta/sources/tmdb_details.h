// TMDB details: the one request that brings a title with its credits, videos, images,
// external ids, recommendations and age ratings; the parser that turns that answer into
// MetaDetails (pure, never fails); and the cached loader that adds English texts and English
// titles of related entries for other languages (blocking).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meta/sources/meta_details.h"
#include "meta/sources/meta_http.h"

namespace vexa::meta {

// The two letters before the dash of a locale ("en" when it cannot be cut there).
std::string locale_language_code(std::string_view locale);
// The two letters after the dash ("US" when it cannot be cut there).
std::string locale_country_code(std::string_view locale);

std::optional<std::string> tmdb_certification(MetaKind kind, const Json& answer, std::string_view country);

MetaDetails parse_tmdb_details(
    const MetaServices& services, MetaKind kind, const Json& answer, std::string_view locale);

// GET /{movie|tv}/{id} with everything the details page needs appended.
Result<Json, MetaError> tmdb_details_request(const MetaServices& services,
    const std::vector<TmdbCredential>& credentials, MetaKind kind, std::uint64_t tmdb_id,
    std::string_view locale);

// The details in the user's language, each answer through the cache (7 days). Fails only
// when the details in the user's locale can be neither loaded nor found stored.
Result<MetaDetails, MetaError> load_tmdb_details(
    const MetaContext& context, const MetaConfig& config, MetaKind kind, std::uint64_t tmdb_id);

} // namespace vexa::meta
