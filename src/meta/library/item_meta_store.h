// Table meta_items: one ItemMeta per (kind, library item, service), written by the enrichment
// and the home build and read back by the page's stored-metadata requests. This file is the
// table's only writer. Blocking (database statements); plain threads or the blocking pool.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/connection.h"
#include "meta/library/item_meta.h"

namespace vexa::meta {

// The source words stored in meta_items.source.
inline constexpr std::string_view TMDB_SOURCE = "tmdb";
inline constexpr std::string_view CINEMETA_SOURCE = "cinemeta";

// Upserts the row of (kind, item.id, source), stamped with now. A failed write is dropped:
// the item is simply looked up again later.
void insert_meta_item(data::Connection& writer, MetaKind kind, std::string_view source, const ItemMeta& item);

// How many ids one read statement carries.
inline constexpr std::size_t META_ITEMS_CHUNK = 500;

// The stored rows of the ids for one kind and source, chunk after chunk in the ids' order
// (within a chunk in the database's order). Unreadable rows are left out; a statement that
// cannot be prepared or run fails the whole read with the database's own text.
Result<std::vector<ItemMeta>, MetaError> read_meta_items(
    data::Connection& db, MetaKind kind, std::string_view source, std::span<const std::int64_t> ids);

// What decides whether a stored row is still fresh.
struct MetaItemAge {
    bool found = false;
    std::int64_t fetched_at = 0; // Unix ms
};

// The ages of the stored rows of the ids for one kind and source, read in chunks like
// read_meta_items. A chunk whose statement fails, or a row that can't be read, leaves its ids
// out, as if they had no row.
std::unordered_map<std::int64_t, MetaItemAge> read_meta_item_ages(
    data::Connection& db, MetaKind kind, std::string_view source, std::span<const std::int64_t> ids);

} // namespace vexa::meta
