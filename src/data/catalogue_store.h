// The catalogue tables (channels, vod, series): reading rows into records, and the user's marks
// on them (favourites, hidden channels, last watched). Columns are looked up by name, so any
// SELECT that yields the record's column names maps, in any order and with extra columns.
// Runs on the caller's thread with the caller's connection: a read connection, or the writer
// while its lock is held (every write).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "data/app_error.h"
#include "data/catalogue.h"
#include "data/catalogue_rows.h"
#include "util/expected.h"

namespace vexa::data {

class Connection;
class Statement;
class StatementCache;

// The current row; the first column of the wrong storage class fails it (except `tmdb`).
[[nodiscard]] Result<Channel, AppError> map_channel_row(const Statement& row);
[[nodiscard]] Result<Vod, AppError> map_vod_row(const Statement& row);
[[nodiscard]] Result<Series, AppError> map_series_row(const Statement& row);

// One record by row id; nothing when no row has it (a hidden channel is still found).
[[nodiscard]] Result<std::optional<Channel>, AppError> load_channel_row(Connection& db, std::int64_t id);
[[nodiscard]] Result<std::optional<Vod>, AppError> load_vod_row(Connection& db, std::int64_t id);
[[nodiscard]] Result<std::optional<Series>, AppError> load_series_row(Connection& db, std::int64_t id);

// The column as optional text; nothing when it is missing or not text.
std::optional<std::string> row_get_or_default(const Statement& row, std::string_view column);

enum class CatalogueTable { Channels, Vod, Series };

// Stores a series' episode record (its stored JSON text) and episode count; the number of
// rows changed (0 when the series is gone).
[[nodiscard]] Result<std::int64_t, AppError> store_series_episodes(
    Connection& writer, std::int64_t id, std::string_view episodes_json, std::int64_t episode_count);

// Deletes the rows (a load's entries that the provider no longer lists), in chunks.
[[nodiscard]] Result<void, AppError> delete_catalogue_rows(
    Connection& writer, CatalogueTable table, const std::unordered_set<std::int64_t>& ids);

// Deletes every row of the playlist in the three tables, and its summary by group.
[[nodiscard]] Result<void, AppError> delete_playlist_catalogue(Connection& writer, std::int64_t playlist_id);

// Sets or clears one row's favourite flag; answers the rows changed (0: no row has the id).
[[nodiscard]] Result<std::int64_t, AppError> set_favorite(
    Connection& writer, CatalogueTable table, std::int64_t id, bool favorite);
// The same with the statement kept in the cache for the next call.
[[nodiscard]] Result<std::int64_t, AppError> set_favorite(
    StatementCache& statements, CatalogueTable table, std::int64_t id, bool favorite);

// The ids of the favourites of one playlist, or of all playlists.
[[nodiscard]] Result<std::vector<std::int64_t>, AppError> favorite_ids(
    Connection& db, CatalogueTable table, std::optional<std::int64_t> playlist_id);

// Makes the playlist's hidden flags follow the list of stream addresses, and its summary by
// group with them. On failure neither has changed; the caller undoes what belongs with them
// (the stored list).
[[nodiscard]] Result<void, AppError> apply_hidden_channels(
    Connection& writer, std::int64_t playlist_id, const std::vector<std::string>& urls);

// Marks the channel opened at `when_ms` (last watched, one more view); answers whether a channel
// has the id.
[[nodiscard]] Result<bool, AppError> mark_channel_opened(
    Connection& writer, std::int64_t id, std::int64_t when_ms);

// The movie's or series' last-watched time.
[[nodiscard]] Result<void, AppError> set_last_watched(
    Connection& writer, CatalogueTable table, std::int64_t id, std::int64_t when_ms);

// Forgets when movies and series were watched, of one playlist or of all; answers the rows changed.
[[nodiscard]] Result<std::int64_t, AppError> clear_item_last_watched(
    Connection& writer, std::optional<std::int64_t> playlist_id);

// Forgets when and how often channels were watched, of one playlist or of all; answers the rows
// changed.
[[nodiscard]] Result<std::int64_t, AppError> clear_channel_watching(
    Connection& writer, std::optional<std::int64_t> playlist_id);

// The statements a playlist load writes its rows with: prepared once on the writer for the
// whole load, used only while the caller holds the writer's lock. Channel writes leave the
// playlist's summary by group to the caller (channel_summary_store.h), in the same transaction. Row texts are
// bound without copying; each call steps and resets, so the row need only live through the call. An update
// leaves the stored row alone when no column differs, so a reload of an unchanged playlist writes (and logs
// to the WAL) nothing. Move-only; finalized before the writer.
class CatalogueWrites {
public:
    [[nodiscard]] static Result<CatalogueWrites, AppError> prepare(Connection& db);

    CatalogueWrites(CatalogueWrites&&) noexcept;
    CatalogueWrites& operator=(CatalogueWrites&&) noexcept;
    ~CatalogueWrites();

    [[nodiscard]] Result<void, AppError> insert_channel(std::int64_t playlist_id, const ChannelRow& row);
    // The rows inserted in order, as one by one, with many to a statement. The rows need only
    // live through the call.
    [[nodiscard]] Result<void, AppError> insert_channels(
        std::int64_t playlist_id, std::span<const ChannelRow* const> rows);
    [[nodiscard]] Result<void, AppError> insert_vods(
        std::int64_t playlist_id, std::span<const VodRow* const> rows);
    [[nodiscard]] Result<void, AppError> update_channel(std::int64_t id, const ChannelRow& row);
    [[nodiscard]] Result<void, AppError> insert_vod(std::int64_t playlist_id, const VodRow& row);
    [[nodiscard]] Result<void, AppError> update_vod(std::int64_t id, const VodRow& row);
    [[nodiscard]] Result<void, AppError> insert_series(std::int64_t playlist_id, const SeriesRow& row);
    // With Keep the stored episode list stays whatever the row holds.
    enum class Episodes { Keep, Replace };
    [[nodiscard]] Result<void, AppError> update_series(
        std::int64_t id, const SeriesRow& row, Episodes episodes);

    // Kept for the load's other statements on the same connection (its summary by group), so
    // that they too are prepared once for the load.
    [[nodiscard]] StatementCache& statements();

private:
    struct Statements;
    explicit CatalogueWrites(std::unique_ptr<Statements> statements);

    std::unique_ptr<Statements> m_statements;
};

} // namespace vexa::data
