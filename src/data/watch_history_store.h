// The watch history's one writer: recording progress, reading, deleting and clearing. Before
// any row is deleted its caller reports it to device sync (sync::queue_watch_deletions), so the
// other devices of a sync group drop it too. Reads take the caller's connection; deletions take
// the writer connection with its lock held by the caller from the report until after the deletion.
#pragma once

#include "data/app_error.h"
#include "data/sql_params.h"
#include "data/watch_history.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vexa::data {

class Connection;
class Statement;
class StatementCache;

// The current row, read by column name; a missing column or another storage class fails it.
[[nodiscard]] Result<WatchEntry, AppError> map_watch_row(const Statement& row);

// Every remaining row of a running query; the first failure drops what was gathered.
[[nodiscard]] Result<std::vector<WatchEntry>, AppError> collect_watch_rows(Statement& statement);

// The newest entries first, of one kind or of all; `limit` as SQLite takes it (0: none,
// negative: all).
[[nodiscard]] Result<std::vector<WatchEntry>, AppError> query_watch_recent(
    Connection& db, std::optional<WatchKind> kind, std::int64_t limit);

// Deletes every row, or every row of one kind (without reporting them).
[[nodiscard]] Result<void, AppError> watch_clear_all(
    Connection& writer, std::optional<WatchKind> kind);

// Keeps one history row per channel, per movie and per series episode (watched now); answers
// its id.
[[nodiscard]] Result<std::int64_t, AppError> upsert_watch_history(
    Connection& writer, const WatchUpdate& update);
// The same with the statements kept in the cache for the next call.
[[nodiscard]] Result<std::int64_t, AppError> upsert_watch_history(
    StatementCache& statements, const WatchUpdate& update);

// Deletes the history of the given channels, movies or series (by the kind's id column).
[[nodiscard]] Result<void, AppError> delete_watch_history_of(
    Connection& writer, WatchKind kind, const std::unordered_set<std::int64_t>& item_ids);

[[nodiscard]] Result<void, AppError> delete_watch_entry(Connection& writer, std::int64_t id);

// The history of a playlist's channels, movies and series (it has no foreign key to them, so
// deleting the playlist would leave it).
[[nodiscard]] Result<void, AppError> delete_playlist_watch_history(
    Connection& writer, std::int64_t playlist_id);

} // namespace vexa::data
