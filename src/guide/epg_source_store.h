// The rows of `epg_sources`: plain row operations, the removal of duplicate addresses, the rule
// that decides whether a playlist's stored guide address is a source of its own, and the
// reconciliation of a playlist's two automatic rows after each load.
// Row operations take the caller's connection (the writer with its lock held for writes); the
// two operations that take a Writer lock it themselves, so callers must not hold it then.
#pragma once

#include "data/app_error.h"
#include "data/playlist.h"
#include "guide/epg_source.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::data {
class Connection;
class Statement;
class Writer;
} // namespace vexa::data

namespace vexa::guide {

using data::AppError;
using data::Connection;
using data::Statement;
using data::Writer;

[[nodiscard]] Result<EpgSource, AppError> epg_source_from_row(const Statement& row);

// The playlist's own rows and every shared row, by id as text.
[[nodiscard]] Result<std::vector<EpgSource>, AppError> list_epg_sources(
    Connection& db, std::int64_t playlist_id);
[[nodiscard]] Result<std::optional<EpgSource>, AppError> get_epg_source(
    Connection& db, std::string_view id);

// Inserts, or replaces playlist, name, address and selection of an existing row (its import
// results stay).
[[nodiscard]] Result<void, AppError> upsert_epg_source(Connection& writer, const EpgSource& source);
[[nodiscard]] Result<void, AppError> delete_epg_source(Connection& writer, std::string_view id);

// Clears the playlist's selection, then marks the row `id` (which is not checked).
[[nodiscard]] Result<void, AppError> select_epg_source(
    Connection& writer, std::int64_t playlist_id, std::string_view id);

// Of the playlist's own rows with the same trimmed address, keeps the first by precedence
// (auto, custom, then others; each by id) and moves the selection to it. Answers rows deleted.
[[nodiscard]] Result<std::int64_t, AppError> dedupe_playlist_epg_sources(
    Connection& writer, std::int64_t playlist_id);

// The id of a source the user adds now: "user_{now_ms}", or the next free number after it when a
// source added in the same millisecond already took that id. Call with the writer lock held and
// insert in the same hold, so that two additions can never share an id.
[[nodiscard]] Result<std::string, AppError> next_user_epg_source_id(
    Connection& writer, std::int64_t now_ms);

// The playlist's stored guide address when it counts as a source of its own: trimmed, not empty,
// not a "vexa://" marker, and not the provider's guide (in which case the stored address is
// cleared). Addresses are compared percent-decoded, so the provider's guide with the account's
// credentials written as they are counts as the provider's. Never fails.
std::optional<std::string> custom_epg_url(
    Writer& writer, const data::Playlist& playlist, const std::optional<std::string>& provider_url);

// Brings the rows "auto_{id}" and "custom_{id}" in line with the playlist's addresses, removes
// duplicates and makes sure one row is selected; answers the chosen source. Holds the writer
// lock for the whole run; statement failures are dropped. Never fails.
std::optional<EpgSource> sync_playlist_epg_sources(Writer& writer, std::int64_t playlist_id,
    std::string_view name, const std::optional<std::string>& provider_url,
    const std::optional<std::string>& custom_url);

// One channel as the guide matcher sees it.
struct EpgChannelKey {
    std::int64_t channel_id = 0;
    std::string tvg_id; // empty when the channel has none
    std::string name;

    bool operator==(const EpgChannelKey&) const = default;
};

// Reads the rows of "SELECT id, COALESCE(tvg_id, ''), name FROM channels WHERE playlist_id=?1",
// prepared and bound by the caller, by position. The first failing row fails the whole read.
[[nodiscard]] Result<std::vector<EpgChannelKey>, AppError> read_epg_channel_keys(Statement& statement);

// Records a source's import: last_synced = now, last_error = error (NULL for success), and the
// channel count when given (none keeps the stored one).
[[nodiscard]] Result<void, data::AppError> update_epg_source_status(data::Connection& writer,
    std::string_view source_id, const std::optional<std::string>& error,
    std::optional<std::int64_t> channels);

// Written on a source before its import starts and replaced by its outcome: when the process
// dies meanwhile, the source shows that its last import did not finish, and with no
// last_synced it counts as due, so the next start imports it again.
inline constexpr std::string_view UNFINISHED_IMPORT_TEXT = "The last guide import did not finish.";
[[nodiscard]] Result<void, data::AppError> mark_epg_source_unfinished(
    data::Connection& writer, std::string_view source_id);

} // namespace vexa::guide
