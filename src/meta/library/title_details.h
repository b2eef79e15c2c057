// The details of one library movie or series for its details page: the item's match
// (match_resolution.h), TMDB's details by its TMDB id and Cinemeta's by its IMDb id as far as
// the configuration allows, merged field by field with TMDB first. Blocking (database and
// network); plain threads or the blocking pool, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "meta/meta_frame.h"
#include "meta/meta_services.h"
#include "meta/sources/meta_details.h"

namespace vexa::meta {

// The primary record with each empty field taken whole from the other (a list only when the
// primary's is empty; a present but empty text stays), and the other's sources appended
// that the primary lacks. Fields only TMDB fills, `kind` and the flags of `ids` are never
// taken.
MetaDetails merge_details(MetaDetails primary, const MetaDetails& other);

// The details; none when both services are off or neither had the item. An item that is
// turned off or matched to nothing gets an empty record carrying its match in `ids`. Fails
// with the match resolution's errors, or with TMDB's when Cinemeta gave nothing.
Result<std::optional<MetaDetails>, MetaError> meta_details_blocking(const MetaContext& context,
    const MetaConfig& config, MetaKind kind, std::int64_t id, std::optional<std::uint64_t> provider_tmdb);

} // namespace vexa::meta
