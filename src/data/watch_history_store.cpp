#include "data/watch_history_store.h"

#include "data/connection.h"
#include "data/statement.h"
#include "util/expected.h"

#include <fmt/format.h>

namespace vexa::data {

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
    e.type = watch_kind_from_column(VEXA_TRY(row.get<std::string>("type")));
    return e;
}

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
    if (kind)
        sql += fmt::format(" WHERE type='{}'", watch_kind_text(*kind));
    sql += " ORDER BY watched_at DESC LIMIT ?1";
    auto statement = VEXA_TRY(Statement::prepare(db, sql));
    VEXA_TRY_VOID(statement.bind(1, limit));
    return collect_watch_rows(statement);
}

Result<void, AppError> watch_clear_all(Connection& writer, std::optional<WatchKind> kind)
{
    if (!kind)
        return writer.execute_batch("DELETE FROM watch_history");
    auto statement = VEXA_TRY(Statement::prepare(writer, "DELETE FROM watch_history WHERE type=?1"));
    VEXA_TRY_VOID(statement.bind(1, watch_kind_text(*kind)));
    return statement.execute();
}

} // namespace vexa::data
