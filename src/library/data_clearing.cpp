/*
 * Counts and clears what the user has watched and marked as favourite, for one playlist or,
 * without an id, for all of them. data_counts gives the numbers; clear_data takes a kind, runs the
 * matching clearing inside one transaction and tells the sync engine after the commit. The
 * clearing functions go row by row, because each removed entry or flag is also passed on to sync,
 * and they return how many they handled. They expect the caller to hold the writer and do not
 * commit.
 */
#include "library/data_clearing.h"

#include "data/app_state.h"
#include "data/catalogue_store.h"
#include "data/connection.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "data/watch_history_store.h"
#include "library/synced_write.h"
#include "sync/sync_handle.h"
#include "sync/sync_hooks.h"
#include "util/expected.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace vexa::library {

using namespace data;
namespace {

// No playlist is bound as NULL, which makes "?1 IS NULL" true and so selects the rows of every
// playlist.
Result<void, AppError> bind_filter(Statement& statement, std::optional<std::int64_t> playlist_id)
{
    return statement.bind(1, playlist_id);
}

} // namespace

// A query that fails counts as 0, so data_counts never reports an error, and a 0 does not prove
// that there is nothing.
std::int64_t count_rows(Connection& db, std::string_view sql, std::optional<std::int64_t> playlist_id)
{
    return query_int64(db, sql, playlist_id).value_or(0);
}

DataCounts data_counts(Connection& db, std::optional<std::int64_t> playlist_id)
{
    // In the history count the prefix keeps the ids of the two tables apart: movie 5 is 'v5' and
    // series 5 is 's5', and three watched episodes of series 5 count once.
    DataCounts counts;
    // Titles, not rows: each movie once and each series once, however many episodes were watched.
    counts.history = count_rows(db,
        "SELECT COUNT(DISTINCT CASE WHEN h.type='VOD' THEN 'v' || h.vod_id ELSE 's' || h.series_id END)\n"
        "FROM watch_history h LEFT JOIN vod v ON v.id = h.vod_id LEFT JOIN series s ON s.id = h.series_id\n"
        "WHERE h.type IN ('VOD','SERIES') AND (?1 IS NULL OR v.playlist_id = ?1 OR s.playlist_id = ?1)",
        playlist_id);
    // Taken from the channels' own last_watched, not from watch_history, so a watched channel
    // without a history row is counted too.
    counts.channels = count_rows(db,
        "SELECT COUNT(*) FROM channels WHERE last_watched IS NOT NULL AND (?1 IS NULL OR playlist_id = ?1)",
        playlist_id);
    counts.fav_live = count_rows(db,
        "SELECT COUNT(*) FROM channels WHERE is_favorite = 1 AND (?1 IS NULL OR playlist_id = ?1)",
        playlist_id);
    counts.fav_vod = count_rows(db,
        "SELECT COUNT(*) FROM vod WHERE is_favorite = 1 AND (?1 IS NULL OR playlist_id = ?1)", playlist_id);
    counts.fav_series = count_rows(db,
        "SELECT COUNT(*) FROM series WHERE is_favorite = 1 AND (?1 IS NULL OR playlist_id = ?1)",
        playlist_id);
    return counts;
}

nlohmann::ordered_json serialize_data_counts(const DataCounts& counts)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["history"] = counts.history;
    out["channels"] = counts.channels;
    out["favLive"] = counts.fav_live;
    out["favVod"] = counts.fav_vod;
    out["favSeries"] = counts.fav_series;
    return out;
}

// Returns the number of history rows, not titles: three episodes of one series give 3 here but 1
// in data_counts.
Result<std::int64_t, AppError> clear_item_history(
    Connection& writer, std::optional<std::int64_t> playlist_id)
{
    struct Row {
        std::int64_t id = 0;
        std::string type;
        std::optional<std::int64_t> vod_id, series_id;
        std::optional<std::string> episode_id;
    };
    // The rows are collected before the first delete, and the block ends the query, so
    // watch_history does not change while it is being read.
    std::vector<Row> rows;
    {
        auto statement = VEXA_TRY(Statement::prepare(writer,
            "SELECT h.id, h.type, h.vod_id, h.series_id, h.episode_id\n"
            "FROM watch_history h LEFT JOIN vod v ON v.id = h.vod_id LEFT JOIN series s ON s.id = "
            "h.series_id\n"
            "WHERE h.type IN ('VOD','SERIES') AND (?1 IS NULL OR v.playlist_id = ?1 OR s.playlist_id = ?1)"));
        VEXA_TRY_VOID(bind_filter(statement, playlist_id));
        // A query that cannot run fails the clearing; a row that cannot be read is skipped, and a
        // failure further on ends the list with what was read.
        for (auto step = VEXA_TRY(statement.step()); step == Step::Row;
             step = statement.step().value_or(Step::Done)) {
            auto id = statement.get<std::int64_t>(0);
            auto type = statement.get<std::string>(1);
            auto vod = statement.get<std::optional<std::int64_t>>(2);
            auto series = statement.get<std::optional<std::int64_t>>(3);
            auto episode = statement.get<std::optional<std::string>>(4);
            // These test whether a column could be read, not whether it holds a value: a movie's
            // row with a NULL series_id passes.
            if (id && type && vod && series && episode)
                rows.push_back({ *id, std::move(*type), *vod, *series, std::move(*episode) });
        }
    }
    for (const auto& row : rows) {
        // The sync record is made from the copied ids before the row is deleted. A failed delete
        // ends the clearing with its error.
        sync::record_user_data_hook(
            writer, row.type, std::nullopt, row.vod_id, row.series_id, row.episode_id);
        VEXA_TRY_VOID(delete_watch_entry(writer, row.id));
    }
    // Movies and series carry a last_watched of their own, which the watched lists sort by, so it
    // is cleared along with the history. Its count is not added to the result.
    VEXA_TRY(clear_item_last_watched(writer, playlist_id));
    return static_cast<std::int64_t>(rows.size());
}

Result<std::int64_t, AppError> clear_live_history(
    Connection& writer, std::optional<std::int64_t> playlist_id)
{
    struct Row {
        std::int64_t id = 0;
        std::int64_t channel_id = 0;
    };
    std::vector<Row> rows;
    {
        // The inner join leaves history rows of channels that no longer exist alone.
        auto statement = VEXA_TRY(Statement::prepare(writer,
            "SELECT h.id, h.channel_id FROM watch_history h JOIN channels c ON c.id = h.channel_id\n"
            "WHERE h.type = 'LIVE' AND (?1 IS NULL OR c.playlist_id = ?1)"));
        VEXA_TRY_VOID(bind_filter(statement, playlist_id));
        for (auto step = VEXA_TRY(statement.step()); step == Step::Row;
             step = statement.step().value_or(Step::Done)) {
            auto id = statement.get<std::int64_t>(0);
            auto channel = statement.get<std::int64_t>(1);
            if (id && channel)
                rows.push_back({ *id, *channel });
        }
    }
    for (const auto& row : rows) {
        sync::record_user_data_hook(writer, "LIVE", row.channel_id, std::nullopt, std::nullopt, std::nullopt);
        VEXA_TRY_VOID(delete_watch_entry(writer, row.id));
    }
    const auto changed = VEXA_TRY(clear_channel_watching(writer, playlist_id));
    // A channel can have a history row, a watched mark or both, so the larger number is returned;
    // adding them would count a channel twice. 3 rows and 5 changed channels give 5.
    return std::max(static_cast<std::int64_t>(rows.size()), changed);
}

Result<std::int64_t, AppError> clear_favorites(
    Connection& writer, std::string_view kind, std::optional<std::int64_t> playlist_id)
{
    // Any word other than live or vod means series; clear_kind passes just these three.
    const auto table = kind == "live" ? CatalogueTable::Channels
        : kind == "vod"               ? CatalogueTable::Vod
                                      : CatalogueTable::Series;
    // A list that cannot be read clears nothing; a flag that cannot be cleared fails the clearing.
    const auto ids = favorite_ids(writer, table, playlist_id).value_or(std::vector<std::int64_t> {});
    // One call per item instead of one UPDATE, so that each change goes through the synced write.
    for (auto id : ids)
        VEXA_TRY_VOID(set_synced_favorite(writer, table, id, false));
    return static_cast<std::int64_t>(ids.size());
}

namespace {

Result<std::int64_t, AppError> clear_kind(
    Connection& writer, std::string_view what, std::optional<std::int64_t> playlist_id)
{
    // These words differ from the keys of serialize_data_counts: the kind is fav_live, the key
    // favLive.
    if (what == "history")
        return clear_item_history(writer, playlist_id);
    if (what == "channels")
        return clear_live_history(writer, playlist_id);
    if (what == "fav_live")
        return clear_favorites(writer, "live", playlist_id);
    if (what == "fav_vod")
        return clear_favorites(writer, "vod", playlist_id);
    if (what == "fav_series")
        return clear_favorites(writer, "series", playlist_id);
    if (what == "favorites") {
        // The first failure skips the remaining lists and the sum; clear_data then returns without
        // committing.
        const auto live = VEXA_TRY(clear_favorites(writer, "live", playlist_id));
        const auto vod = VEXA_TRY(clear_favorites(writer, "vod", playlist_id));
        const auto series = VEXA_TRY(clear_favorites(writer, "series", playlist_id));
        return live + vod + series;
    }
    return std::unexpected(AppError::message(fmt::format("unknown data kind: {}", what)));
}

} // namespace

Result<std::int64_t, AppError> clear_data(
    AppState& state, sync::SyncHandle& sync, std::string_view what, std::optional<std::int64_t> playlist_id)
{
    std::int64_t count = 0;
    {
        auto transaction = VEXA_TRY(Transaction::begin(*state.writer));
        // The transaction stands in for the connection, so the statements of the clearing run
        // inside it.
        count = VEXA_TRY(clear_kind(transaction, what, playlist_id));
        VEXA_TRY_VOID(transaction.commit());
        // The transaction, and with it the writer lock, ends here: the engine is told only of
        // committed changes, and never while this thread still holds the writer.
    }
    // Sent even when the count is 0.
    sync::sync_engine_notify(sync, sync::SyncCommand::LocalChange);
    return count;
}

} // namespace vexa::library
