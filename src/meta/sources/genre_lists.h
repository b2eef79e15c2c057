// The genre lists the page turns stored genre ids into names with: TMDB's list in the
// user's language (through the cache, 7 days), or the fixed Cinemeta list, in which each
// genre's id is its name. meta_genres_blocking blocks on at most one request.
#pragma once

#include <string>
#include <vector>

#include "meta/meta_frame.h"
#include "meta/meta_services.h"

namespace vexa::meta {

struct GenreItem {
    std::string id;
    std::string name;

    bool operator==(const GenreItem&) const = default;
};

// The items of a TMDB `genres` array: integer ids of 0 or more with a non-blank name.
std::vector<GenreItem> read_genre_list(const Json& array);

std::vector<GenreItem> cinemeta_genres(MetaKind kind);

Result<std::vector<GenreItem>, MetaError> meta_genres_blocking(
    const MetaContext& context, const MetaConfig& config, MetaKind kind);

// [{id, name}, …] in the list's order.
OrderedJson genre_list_json(const std::vector<GenreItem>& items);

} // namespace vexa::meta
