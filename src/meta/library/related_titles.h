// The titles a details page recommends that the playlist really has: the recommended titles
// come back from the page and are looked up by title in the playlist's title index, so that
// the "more like this" row holds only things the user can play. No network request.
// Blocking (read connections); the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/app_state.h"
#include "meta/sources/catalog_card.h"

namespace vexa::meta {

// One recommended title as the details answer wrote it: {title, originalTitle, year, poster,
// tmdb, imdb}. Only `title` is required; a year outside 0–65535 or a negative or fractional
// tmdb id refuses the whole call.
struct Related {
    std::string title;
    std::optional<std::string> original_title;
    std::optional<std::uint16_t> year;
    std::optional<std::string> poster;
    std::optional<std::uint64_t> tmdb;
    std::optional<std::string> imdb;
};

Result<Related, std::string> read_value(const Json& value, std::type_identity<Related>);

// How many library items the row shows at most.
inline constexpr std::size_t RELATED_LIMIT = 24;

// The library items of the kind in the playlist, outside the hidden categories, that the
// related titles name, in their order, each once, never `exclude` (the item whose details
// are shown), at most 24. Database failures are code "db".
Result<OrderedJson, MetaError> meta_library_blocking(const data::AppState& st, MetaKind kind,
    std::int64_t playlist_id, const std::vector<Related>& related, std::optional<std::int64_t> exclude,
    const std::vector<std::string>& hidden, std::string_view language);

} // namespace vexa::meta
