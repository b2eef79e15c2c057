// What the library itself knows of a movie or series before any catalogue service is asked:
// its provider name, a year and, for series, the TMDB id the provider put in the stored
// series information. The enrichment and the details resolve an item from it. Blocking (one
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
    std::optional<std::uint64_t> tmdb; // series only: the provider's `tmdb_id`
    std::string name;
    std::optional<std::uint16_t> year; // 1900–2100

    bool operator==(const LibraryItemInfo&) const = default;
};

// A movie's name and the year of its release date; a series' name and, from its stored
// series information, the TMDB id and the year of its release date. The rows' own `tmdb`
// columns are not consulted. Fails with "not_found" ("No such movie", "No such series") when
// the row is gone and with "db" when it can't be read.
Result<LibraryItemInfo, MetaError> library_item_lookup(
    const data::AppState& st, MetaKind kind, std::int64_t id);

// A provider's TMDB id text: white space trimmed, an optional "+", decimal digits only, not
// zero, within 64 bits; anything else is none.
std::optional<std::uint64_t> provider_tmdb_id(std::string_view text);

} // namespace vexa::meta
