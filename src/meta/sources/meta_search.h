// The title search of the match dialog: candidates for a library item from TMDB and, while
// TMDB listed few, from Cinemeta, for the user to pick by hand. Reads nothing from the
// library and caches nothing. Blocking (at most three requests); the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/meta_frame.h"
#include "meta/meta_services.h"

namespace vexa::meta {

struct MetaSearchResult {
    std::string title; // "" when the service gave none
    std::optional<std::string> original_title; // TMDB only
    std::optional<std::uint16_t> year;
    std::optional<std::string> overview;
    std::optional<std::string> poster;
    std::optional<std::uint64_t> tmdb;
    std::optional<std::string> imdb; // "tt…", Cinemeta only
    std::string source; // "tmdb" or "cinemeta"

    bool operator==(const MetaSearchResult&) const = default;
};

// At most this many candidates come from each service's answer.
inline constexpr std::size_t SEARCH_RESULTS_PER_SERVICE = 20;
// Cinemeta is asked only while TMDB listed this many candidates or fewer.
inline constexpr std::size_t CINEMETA_SEARCH_BELOW = 4;

MetaSearchResult read_tmdb_search_result(const MetaServices& services, MetaKind kind, const Json& result);
MetaSearchResult read_cinemeta_search_result(const Json& meta);

// The query is cleaned first; a year it carries narrows the TMDB search, which is repeated
// without it when it finds nothing. TMDB's failures are answered; Cinemeta's are dropped.
Result<std::vector<MetaSearchResult>, MetaError> meta_search_blocking(
    const MetaServices& services, const MetaConfig& config, MetaKind kind, std::string_view query);

// One object per candidate with all eight keys, absent values null.
OrderedJson meta_search_json(const std::vector<MetaSearchResult>& results);

} // namespace vexa::meta
