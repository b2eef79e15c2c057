// What the metadata tables hold, read without touching the network: the size of the metadata
// cache for the settings page, and the stored ItemMeta of a list of library items so that the
// page can show posters and ratings before any new request. Blocking (one read connection).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "data/app_state.h"
#include "meta/library/item_meta.h"

namespace vexa::meta {

struct MetaCacheInfo {
    std::int64_t entries = 0; // cached service answers (keys not like "match:%")
    std::int64_t matches = 0; // stored matches
    std::int64_t bytes = 0; // LENGTH of the non-match values
};

Result<MetaCacheInfo, MetaError> meta_cache_info(const data::AppState& st);
// {entries, matches, bytes}.
OrderedJson meta_cache_info_json(const MetaCacheInfo& info);

// The stored rows of the config's source ("tmdb" when its tmdb flag is set, else "cinemeta").
Result<std::vector<ItemMeta>, MetaError> stored_meta_items(
    const data::AppState& st, const MetaConfig& config, MetaKind kind, std::span<const std::int64_t> ids);

} // namespace vexa::meta
