// An item's stored match: the MatchIds record kept in meta_cache under "match:{kind}:{id}".
// These are the only functions that write or delete those rows. Blocking (one statement
// each); any plain thread or the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "data/app_state.h"
#include "meta/match_ids.h"
#include "meta/meta_frame.h"

namespace vexa::meta {

// "match:movie:12", "match:series:7".
std::string match_key(MetaKind kind, std::int64_t id);

// Writes the record as its compact JSON text, stamped now. A failed write is dropped.
void store_match_ids(const data::AppState& st, MetaKind kind, std::int64_t id, const MatchIds& ids);

// Deletes the item's record. A failed delete is dropped.
void forget_match(const data::AppState& st, MetaKind kind, std::int64_t id);

// Stores the record only when the item's key has no row at all: whatever is stored there (an
// automatic, manual or turned-off record, or a value that doesn't read) stays. A failed write
// is dropped.
void store_match_ids_if_absent(const data::AppState& st, MetaKind kind, std::int64_t id, const MatchIds& ids);

struct StoredMatch {
    MatchIds ids;
    std::int64_t fetched_at = 0; // Unix ms of the last write
};

// The item's record and its stamp; none when there is no row, the value does not read as a
// record, or the database can't be read.
std::optional<StoredMatch> read_stored_match(const data::AppState& st, MetaKind kind, std::int64_t id);

// The same, telling a database that can't be read (code "db") apart from no record, for
// callers that must not take a failed read for a missing match.
Result<std::optional<StoredMatch>, MetaError> load_stored_match(
    const data::AppState& st, MetaKind kind, std::int64_t id);

} // namespace vexa::meta
