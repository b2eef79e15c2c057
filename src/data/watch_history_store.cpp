/*
 * Reads, records and deletes rows of the watch_history table. Reads run a SELECT over
 * WATCH_COLUMNS and turn each row into a WatchEntry by column name. Recording looks for the row of
 * the same channel, movie or series episode, then updates it or inserts a new one. The first
 * failing step ends a function and its error goes to the caller. Functions that run several
 * statements start no transaction of their own, so whoever needs them all or nothing must open one
 * around the call.
 */
#include "data/watch_history_store.h"

#include "data/connection.h"
#include "data/statement.h"
#include "data/statement_cache.h"
#include "util/expected.h"
#include "util/unix_time.h"

#include <fmt/format.h>

namespace vexa::data {

// Reads by name, so the column order of the SELECT does not matter, but each column listed in
// WATCH_COLUMNS must be in it.
Result<WatchEntry, AppError> map_watch_row(const Statement& row)
{
    WatchEntry e;
    e.id = VEXA_TRY(row.get<std::int64_t>("id"));
    e.channel_id = VEXA_TRY(row.get<std::optional<std::int64_t>>("channel_id"));
    e.vod_id = VEXA_TRY(row.get<std::optional<std::int64_t>>("vod_id"));
    e.series_id = VEXA_TRY(row.get<std::optional<std::int64_t>>("series_id"));
    e.episode_id = VEXA_TRY(row.get<std::optional<std::string>>("episode_id"));
    e.watched_at = VEXA_TRY(row.get<std::int64_t>("watched_at"));
    e.progress_ms = VEXA_TRY(row.get<std::int64_t>("progress_ms"));
    e.duration_ms = VEXA_TRY(row.get<std::int64_t>("duration_ms"));
    // The conversion has no failure path: an unknown text becomes Live instead of failing the
    // whole list.
    e.type = watch_kind_from_column(VEXA_TRY(row.get<std::string>("type")));
    return e;
}

// Steps before it reads, so pass a statement that has not been stepped yet; a row it already
// stands on would be left out.
Result<std::vector<WatchEntry>, AppError> collect_watch_rows(Statement& statement)
{
    std::vector<WatchEntry> out;
    while (VEXA_TRY(statement.step()) == Step::Row)
        out.push_back(VEXA_TRY(map_watch_row(statement)));
    return out;
}

Result<std::vector<WatchEntry>, AppError> query_watch_recent(
    Connection& db, std::optional<WatchKind> kind, std::int64_t limit)
{
    // The kind's text comes from our own enumeration, never from input.
    std::string sql = fmt::format("SELECT {} FROM watch_history", WATCH_COLUMNS);
    // The filter is written into the text, so the limit stays parameter ?1 with or without it. For
    // Vod the clause reads WHERE type='VOD'.
    if (kind)
        sql += fmt::format(" WHERE type='{}'", watch_kind_text(*kind));
    sql += " ORDER BY watched_at DESC LIMIT ?1";
    auto statement = VEXA_TRY(Statement::prepare(db, sql));
    VEXA_TRY_VOID(statement.bind(1, limit));
    return collect_watch_rows(statement);
}

Result<void, AppError> watch_clear_all(Connection& writer, std::optional<WatchKind> kind)
{
    // No kind means the whole table, with nothing to bind.
    if (!kind)
        return writer.execute_batch("DELETE FROM watch_history");
    auto statement = VEXA_TRY(Statement::prepare(writer, "DELETE FROM watch_history WHERE type=?1"));
    VEXA_TRY_VOID(statement.bind(1, watch_kind_text(*kind)));
    return statement.execute();
}

Result<std::int64_t, AppError> upsert_watch_history(Connection& writer, const WatchUpdate& update)
{
    // This cache lives for one call only; a caller that records often should keep its own and use
    // the other overload.
    StatementCache statements(writer);
    return upsert_watch_history(statements, update);
}

// Looks up the row first and then writes by its id, so no other writer may come between the two
// steps.
Result<std::int64_t, AppError> upsert_watch_history(StatementCache& statements, const WatchUpdate& update)
{
    std::optional<std::int64_t> existing;
    {
        std::string_view sql;
        switch (update.type) {
        case WatchKind::Live:
            sql = "SELECT id FROM watch_history WHERE type='LIVE' AND channel_id=?1";
            break;
        case WatchKind::Vod:
            sql = "SELECT id FROM watch_history WHERE type='VOD' AND vod_id=?1";
            break;
        case WatchKind::Series:
            // IS also matches NULL with NULL, so a series reported without an episode finds its
            // row again. With = that comparison is never true and each report would add a row.
            sql = "SELECT id FROM watch_history WHERE type='SERIES' AND series_id=?1 AND episode_id IS ?2";
            break;
        }
        Statement& statement = *VEXA_TRY(statements.get(sql));
        // Must bind exactly the parameters of the text chosen above: one for Live and Vod, two for
        // Series.
        switch (update.type) {
        case WatchKind::Live:
            VEXA_TRY_VOID(statement.bind(1, update.channel_id));
            break;
        case WatchKind::Vod:
            VEXA_TRY_VOID(statement.bind(1, update.vod_id));
            break;
        case WatchKind::Series:
            VEXA_TRY_VOID(statement.bind(1, update.series_id));
            VEXA_TRY_VOID(statement.bind(2, update.episode_id));
            break;
        }
        if (VEXA_TRY(statement.step()) == Step::Row)
            existing = VEXA_TRY(statement.get<std::int64_t>(0));
        // Ends the lookup before the write; a SELECT left on a row keeps its read open and the
        // cached statement in mid-run.
        statement.reset();
    }
    const auto now = util::now_unix_ms();
    if (existing) {
        // A report with no known duration keeps the stored one: with 5400000 stored, a report of
        // progress 600000 and duration 0 changes only the progress and the time. The item's ids
        // and type stay as inserted.
        Statement& statement = *VEXA_TRY(statements.get(
            "UPDATE watch_history SET watched_at=?2, progress_ms=?3, duration_ms=CASE WHEN ?4 > 0 THEN ?4 "
            "ELSE duration_ms END WHERE id=?1"));
        VEXA_TRY_VOID(statement.bind(1, *existing));
        VEXA_TRY_VOID(statement.bind(2, now));
        VEXA_TRY_VOID(statement.bind(3, update.progress_ms));
        VEXA_TRY_VOID(statement.bind(4, update.duration_ms));
        VEXA_TRY_VOID(statement.execute());
        return *existing;
    }
    Statement& statement = *VEXA_TRY(statements.get(
        "INSERT INTO watch_history (channel_id, vod_id, series_id, episode_id, watched_at, progress_ms, "
        "duration_ms, type)\n"
        "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    VEXA_TRY_VOID(statement.bind(1, update.channel_id));
    VEXA_TRY_VOID(statement.bind(2, update.vod_id));
    VEXA_TRY_VOID(statement.bind(3, update.series_id));
    VEXA_TRY_VOID(statement.bind(4, update.episode_id));
    VEXA_TRY_VOID(statement.bind(5, now));
    VEXA_TRY_VOID(statement.bind(6, update.progress_ms));
    VEXA_TRY_VOID(statement.bind(7, update.duration_ms));
    VEXA_TRY_VOID(statement.bind(8, watch_kind_text(update.type)));
    VEXA_TRY_VOID(statement.execute());
    // The connection remembers only its latest insert, so this is read before anything else can
    // insert on it.
    return statements.connection().last_insert_rowid();
}

Result<void, AppError> delete_watch_history_of(
    Connection& writer, WatchKind kind, const std::unordered_set<std::int64_t>& item_ids)
{
    const std::string_view column = kind == WatchKind::Live ? "channel_id"
        : kind == WatchKind::Vod                            ? "vod_id"
                                                            : "series_id";
    return delete_where_in(writer, "watch_history", column, item_ids);
}

Result<void, AppError> delete_watch_entry(Connection& writer, std::int64_t id)
{
    auto statement = VEXA_TRY(Statement::prepare(writer, "DELETE FROM watch_history WHERE id=?1"));
    VEXA_TRY_VOID(statement.bind(1, id));
    return statement.execute();
}

// The subqueries find the items through the catalogue tables, so this must run while the
// playlist's channels, movies and series are still stored.
Result<void, AppError> delete_playlist_watch_history(Connection& writer, std::int64_t playlist_id)
{
    static constexpr std::string_view STATEMENTS[] = {
        "DELETE FROM watch_history WHERE channel_id IN (SELECT id FROM channels WHERE playlist_id=?1)",
        "DELETE FROM watch_history WHERE vod_id IN (SELECT id FROM vod WHERE playlist_id=?1)",
        "DELETE FROM watch_history WHERE series_id IN (SELECT id FROM series WHERE playlist_id=?1)",
    };
    for (auto sql : STATEMENTS) {
        auto statement = VEXA_TRY(Statement::prepare(writer, sql));
        VEXA_TRY_VOID(statement.bind(1, playlist_id));
        VEXA_TRY_VOID(statement.execute());
    }
    return {};
}

} // namespace vexa::data
