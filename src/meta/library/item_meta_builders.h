// Turns one catalogue entry, as TMDB or Cinemeta sent it, into the stored metadata of a
// library item. Never fail: whatever is missing or malformed leaves its field empty. Pure; any
// thread.
#pragma once

#include <cstdint>

#include "meta/library/item_meta.h"
#include "meta/meta_services.h"

namespace vexa::meta {

// From a TMDB search result or details object. The rating counts only above 0 with at least
// 10 votes; genres are TMDB's ids as decimal texts; images are w342 posters and w1280 backdrops.
ItemMeta tmdb_item_meta(const MetaServices& services, MetaKind kind, std::int64_t id, const Json& entry);

// From a Cinemeta meta object: the IMDb rating text, genre names, the medium poster.
ItemMeta cinemeta_item_meta(MetaKind kind, std::int64_t id, const Json& entry);

} // namespace vexa::meta
