// What the library itself knows of one movie or series when it is matched to the catalogue
// services: its name, a year and, for a series, the TMDB id its provider gave. Blocking (one
// read connection); plain threads or the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/app_state.h"
#include "meta/meta_frame.h"

namespace vexa::meta {

struct LibraryItemInfo {
    std::optional<std::uint64_t> tmdb; // series only: the `tmdb_id` of the stored series info
    std::string name;
    std::optional<std::uint16_t> year; // movie: release_date; series: the info's releaseDate
};

// A TMDB id written as text: white space around it is ignored, the rest must be an optional
// "+" and decimal digits that fit 64 bits and are not 0; anything else is none.
std::optional<std::uint64_t> parse_positive_id(std::string_view text);

// The item's row. A movie's own `tmdb` column is not read: providers fill it unreliably.
// Fails with not_found "No such movie" / "No such series" when the row is gone, "db" on
// database failures.
Result<LibraryItemInfo, MetaError> library_item_lookup(const data::AppState& st, MetaKind kind, std::int64_t id);

} // namespace vexa::meta
