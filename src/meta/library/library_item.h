// The playlist's own movies and series in the form the page knows from the movie and series
// lists (LibraryItem), for the home rows and the discovery commands that show them beside
// catalogue metadata. Blocking (one read connection); plain threads or the blocking pool.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "data/app_state.h"
#include "meta/meta_frame.h"

namespace vexa::meta {

// The LibraryItem objects of the ids, in the ids' order (a repeated id repeats, an id without
// a row is left out). Any database failure fails the whole call with code "db".
Result<OrderedJson, MetaError> serialize_local_item(
    const data::AppState& st, MetaKind kind, std::span<const std::int64_t> ids);

// Library items by (kind, row id).
using LibraryItemTable = std::map<std::pair<MetaKind, std::int64_t>, OrderedJson>;

// The saved items whose (kind, id) is still in the library, in the saved order, each with a
// copy of its library item. `key_of` gives a saved item's (kind, id).
template <typename Saved, typename KeyOf>
std::vector<std::pair<Saved, OrderedJson>> collect_items(
    const std::vector<Saved>& saved, const LibraryItemTable& library, KeyOf key_of)
{
    std::vector<std::pair<Saved, OrderedJson>> kept;
    for (const auto& item : saved) {
        if (const auto found = library.find(key_of(item)); found != library.end())
            kept.emplace_back(item, found->second);
    }
    return kept;
}

} // namespace vexa::meta
