/*
 * Reads and writes the channels, vod and series tables through SQLite statements. Single records
 * go through load_row and a mapper per table, while favourites, hidden flags and watch marks are
 * changed by short UPDATEs on the caller's connection. A playlist load uses CatalogueWrites, which
 * prepares its main statements once and runs them for many rows, binding the row texts without
 * copying them. A failing step returns its error at once through VEXA_TRY. Only
 * apply_hidden_channels sets a savepoint; the other multi-statement writes rely on the caller's
 * transaction to be all or nothing.
 */
#include "data/catalogue_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "data/channel_summary_store.h"
#include "data/connection.h"
#include "data/sql_params.h"
#include "data/statement.h"
#include "data/statement_cache.h"
#include "util/expected.h"

namespace vexa::data {
namespace {

using OptionalText = std::optional<std::string>;
using OptionalInt = std::optional<std::int64_t>;

// Table and column names cannot be bound as parameters, so they are formatted into the text and
// must be constants of the program; only the id is bound. An id without a row gives an empty
// optional, not an error.
template <typename Record, typename Map>
Result<std::optional<Record>, AppError> load_row(
    Connection& db, std::string_view table, std::string_view columns, std::int64_t id, Map map)
{
    auto statement
        = VEXA_TRY(Statement::prepare(db, fmt::format("SELECT {} FROM {} WHERE id=?1", columns, table)));
    VEXA_TRY_VOID(statement.bind(1, id));
    if (VEXA_TRY(statement.step()) != Step::Row)
        return std::optional<Record>();
    // The mapper must run here, while the statement still stands on the row it reads.
    return std::optional<Record>(VEXA_TRY(map(statement)));
}

} // namespace

// Columns are read by name, so the order of the select list does not matter. The first read that
// fails returns its error and the half-filled record is dropped.
Result<Channel, AppError> map_channel_row(const Statement& row)
{
    Channel c;
    c.id = VEXA_TRY(row.get<std::int64_t>("id"));
    c.playlist_id = VEXA_TRY(row.get<std::int64_t>("playlist_id"));
    c.stream_id = VEXA_TRY(row.get<OptionalText>("stream_id"));
    c.name = VEXA_TRY(row.get<std::string>("name"));
    c.logo_url = VEXA_TRY(row.get<OptionalText>("logo_url"));
    c.stream_url = VEXA_TRY(row.get<std::string>("stream_url"));
    c.group_name = VEXA_TRY(row.get<OptionalText>("group_name"));
    c.tvg_id = VEXA_TRY(row.get<OptionalText>("tvg_id"));
    c.tvg_chno = VEXA_TRY(row.get<OptionalInt>("tvg_chno"));
    c.catchup = VEXA_TRY(row.get<OptionalText>("catchup"));
    c.catchup_source = VEXA_TRY(row.get<OptionalText>("catchup_source"));
    c.catchup_days = VEXA_TRY(row.get<std::int64_t>("catchup_days"));
    c.sort_order = VEXA_TRY(row.get<std::int64_t>("sort_order"));
    // The flag is an integer in the table; set_favorite writes 1 or 0.
    c.is_favorite = VEXA_TRY(row.get<std::int64_t>("is_favorite")) != 0;
    c.last_watched = VEXA_TRY(row.get<OptionalInt>("last_watched"));
    c.watch_count = VEXA_TRY(row.get<std::int64_t>("watch_count"));
    return c;
}

Result<Vod, AppError> map_vod_row(const Statement& row)
{
    Vod v;
    v.id = VEXA_TRY(row.get<std::int64_t>("id"));
    v.playlist_id = VEXA_TRY(row.get<std::int64_t>("playlist_id"));
    v.stream_id = VEXA_TRY(row.get<std::string>("stream_id"));
    v.name = VEXA_TRY(row.get<std::string>("name"));
    v.cover_url = VEXA_TRY(row.get<OptionalText>("cover_url"));
    v.plot = VEXA_TRY(row.get<OptionalText>("plot"));
    v.genre = VEXA_TRY(row.get<OptionalText>("genre"));
    v.rating = VEXA_TRY(row.get<OptionalText>("rating"));
    v.release_date = VEXA_TRY(row.get<OptionalText>("release_date"));
    v.stream_url = VEXA_TRY(row.get<std::string>("stream_url"));
    v.sort_order = VEXA_TRY(row.get<std::int64_t>("sort_order"));
    // Unlike the other columns, a tmdb value that cannot be read does not fail the record; it is
    // left empty.
    v.tmdb = row_get_or_default(row, "tmdb");
    v.is_favorite = VEXA_TRY(row.get<std::int64_t>("is_favorite")) != 0;
    v.last_watched = VEXA_TRY(row.get<OptionalInt>("last_watched"));
    v.added_at = VEXA_TRY(row.get<std::int64_t>("added_at"));
    return v;
}

Result<Series, AppError> map_series_row(const Statement& row)
{
    Series s;
    s.id = VEXA_TRY(row.get<std::int64_t>("id"));
    s.playlist_id = VEXA_TRY(row.get<std::int64_t>("playlist_id"));
    s.series_id = VEXA_TRY(row.get<std::string>("series_id"));
    s.name = VEXA_TRY(row.get<std::string>("name"));
    s.cover_url = VEXA_TRY(row.get<OptionalText>("cover_url"));
    s.plot = VEXA_TRY(row.get<OptionalText>("plot"));
    s.genre = VEXA_TRY(row.get<OptionalText>("genre"));
    s.rating = VEXA_TRY(row.get<OptionalText>("rating"));
    s.episode_count = VEXA_TRY(row.get<std::int64_t>("episode_count"));
    // SERIES_LIST_COLUMNS selects NULL under this name, which lets one mapper serve both the lists
    // and the full rows.
    s.raw_episodes_json = VEXA_TRY(row.get<OptionalText>("raw_episodes_json"));
    s.tmdb = row_get_or_default(row, "tmdb");
    s.is_favorite = VEXA_TRY(row.get<std::int64_t>("is_favorite")) != 0;
    s.last_watched = VEXA_TRY(row.get<OptionalInt>("last_watched"));
    s.added_at = VEXA_TRY(row.get<std::int64_t>("added_at"));
    return s;
}

Result<std::optional<Channel>, AppError> load_channel_row(Connection& db, std::int64_t id)
{
    return load_row<Channel>(db, "channels", CHANNEL_COLUMNS, id, map_channel_row);
}

Result<std::optional<Vod>, AppError> load_vod_row(Connection& db, std::int64_t id)
{
    return load_row<Vod>(db, "vod", VOD_COLUMNS, id, map_vod_row);
}

Result<std::optional<Series>, AppError> load_series_row(Connection& db, std::int64_t id)
{
    return load_row<Series>(db, "series", SERIES_COLUMNS, id, map_series_row);
}

// A failed read and a NULL both come back as an empty optional, so the caller cannot tell them
// apart. Use it only for columns whose loss is acceptable.
std::optional<std::string> row_get_or_default(const Statement& row, std::string_view column)
{
    auto value = row.get<std::optional<std::string>>(column);
    return value ? std::move(*value) : std::nullopt;
}

namespace {

// The table names come from this fixed choice, never from input.
std::string_view table_name(CatalogueTable table)
{
    switch (table) {
    case CatalogueTable::Channels:
        return "channels";
    case CatalogueTable::Vod:
        return "vod";
    case CatalogueTable::Series:
        return "series";
    }
    return "channels";
}

// SQLite's limit on bound values is far above this; chunks keep each statement small.
constexpr std::size_t HIDDEN_CHUNK = 400;

// Binds the values to ?1, ?2 and so on in argument order. The count must be read right after
// execute, before another statement runs on the same connection and replaces it.
Result<std::int64_t, AppError> execute_counted(
    Connection& writer, std::string_view sql, const auto&... values)
{
    auto statement = VEXA_TRY(Statement::prepare(writer, sql));
    VEXA_TRY_VOID(statement.bind_all(values...));
    VEXA_TRY_VOID(statement.execute());
    return writer.changes();
}

} // namespace

// Text and count are set by one UPDATE, so they change together. The count is stored as given and
// is not checked against the JSON. The result is 0 when no series has this id.
Result<std::int64_t, AppError> store_series_episodes(
    Connection& writer, std::int64_t id, std::string_view episodes_json, std::int64_t episode_count)
{
    auto stmt = VEXA_TRY(
        Statement::prepare(writer, "UPDATE series SET raw_episodes_json=?2, episode_count=?3 WHERE id=?1"));
    VEXA_TRY_VOID(stmt.bind(1, id));
    VEXA_TRY_VOID(stmt.bind(2, episodes_json));
    VEXA_TRY_VOID(stmt.bind(3, episode_count));
    VEXA_TRY_VOID(stmt.execute());
    return writer.changes();
}

// Makes no call to recount_channel_summary, unlike delete_playlist_catalogue.
Result<void, AppError> delete_catalogue_rows(
    Connection& writer, CatalogueTable table, const std::unordered_set<std::int64_t>& ids)
{
    return delete_where_in(writer, table_name(table), "id", ids);
}

// The summary is recounted last, when the playlist's channel rows are already gone. An error ends
// the sequence at once, and the deletes done before it are undone only if the caller rolls back
// its own transaction.
Result<void, AppError> delete_playlist_catalogue(Connection& writer, std::int64_t playlist_id)
{
    for (auto table : { CatalogueTable::Channels, CatalogueTable::Vod, CatalogueTable::Series })
        VEXA_TRY(execute_counted(
            writer, fmt::format("DELETE FROM {} WHERE playlist_id=?1", table_name(table)), playlist_id));
    return recount_channel_summary(writer, playlist_id);
}

// For a single change: the cache lives for this call only. A caller with many changes should keep
// one cache and use the other overload, so that each table's statement can be reused.
Result<std::int64_t, AppError> set_favorite(
    Connection& writer, CatalogueTable table, std::int64_t id, bool favorite)
{
    StatementCache statements(writer);
    return set_favorite(statements, table, id, favorite);
}

Result<std::int64_t, AppError> set_favorite(
    StatementCache& statements, CatalogueTable table, std::int64_t id, bool favorite)
{
    // The texts are literals, not formatted ones, so repeated calls for a table ask the cache for
    // the very same SQL.
    std::string_view sql = "UPDATE channels SET is_favorite=?2 WHERE id=?1";
    switch (table) {
    case CatalogueTable::Channels:
        break;
    case CatalogueTable::Vod:
        sql = "UPDATE vod SET is_favorite=?2 WHERE id=?1";
        break;
    case CatalogueTable::Series:
        sql = "UPDATE series SET is_favorite=?2 WHERE id=?1";
        break;
    }
    // The cache hands out a pointer to its statement; only a reference is held here, for the
    // length of this call.
    Statement& statement = *VEXA_TRY(statements.get(sql));
    VEXA_TRY_VOID(statement.bind_all(id, favorite ? 1 : 0));
    VEXA_TRY_VOID(statement.execute());
    return statements.connection().changes();
}

// The playlist is bound once and used twice in the condition: with no playlist, ?1 is NULL and the
// favourites of all playlists match; with 7, only those of playlist 7. There is no ORDER BY, so
// callers must not rely on the order of the ids.
Result<std::vector<std::int64_t>, AppError> favorite_ids(
    Connection& db, CatalogueTable table, std::optional<std::int64_t> playlist_id)
{
    auto statement = VEXA_TRY(Statement::prepare(db,
        fmt::format("SELECT id FROM {} WHERE is_favorite = 1 AND (?1 IS NULL OR playlist_id = ?1)",
            table_name(table))));
    VEXA_TRY_VOID(statement.bind(1, playlist_id));
    std::vector<std::int64_t> ids;
    while (VEXA_TRY(statement.step()) == Step::Row)
        ids.push_back(VEXA_TRY(statement.get<std::int64_t>(0)));
    return ids;
}

namespace {

// Replaces the playlist's hidden set: the old flags are cleared first, then the channels with a
// listed address are flagged. An empty list therefore unhides everything, an address that matches
// no channel is ignored, and several channels with the same address are hidden together.
Result<void, AppError> set_hidden_flags(
    Connection& writer, std::int64_t playlist_id, const std::vector<std::string>& urls)
{
    // Matching only rows that are hidden now avoids rewriting the visible ones.
    VEXA_TRY(execute_counted(
        writer, "UPDATE channels SET is_hidden=0 WHERE playlist_id=?1 AND is_hidden=1", playlist_id));
    // With 900 addresses the chunks hold 400, 400 and 100. The clearing above stays outside this
    // loop, or each chunk would undo the one before it.
    for (std::size_t start = 0; start < urls.size(); start += HIDDEN_CHUNK) {
        const std::size_t count = std::min(HIDDEN_CHUNK, urls.size() - start);
        std::string placeholders;
        // SQLite numbers a bare "?" one above the highest number so far. As ?1 stands earlier in
        // the text, the addresses of a chunk of three get numbers 2, 3 and 4, which is why the
        // bind below adds 2 to the index.
        for (std::size_t i = 0; i < count; ++i)
            placeholders += i == 0 ? "?" : ",?";
        auto statement = VEXA_TRY(Statement::prepare(writer,
            fmt::format("UPDATE channels SET is_hidden=1 WHERE playlist_id=?1 AND stream_url IN ({})",
                placeholders)));
        VEXA_TRY_VOID(statement.bind(1, playlist_id));
        for (std::size_t i = 0; i < count; ++i)
            VEXA_TRY_VOID(statement.bind(static_cast<int>(i) + 2, urls[start + i]));
        VEXA_TRY_VOID(statement.execute());
    }
    return {};
}

} // namespace

Result<void, AppError> apply_hidden_channels(
    Connection& writer, std::int64_t playlist_id, const std::vector<std::string>& urls)
{
    // The flags and the summary by group change together or not at all, inside the caller's
    // transaction or on their own.
    VEXA_TRY_VOID(writer.execute_batch("SAVEPOINT hidden_channels"));
    auto changed = set_hidden_flags(writer, playlist_id, urls);
    // The recount reads the new flags, so it runs after them and only if they were written.
    if (changed)
        changed = recount_channel_summary(writer, playlist_id);
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE has to follow
    // on this path as well as on success.
    if (!changed)
        (void)writer.execute_batch("ROLLBACK TO hidden_channels");
    (void)writer.execute_batch("RELEASE hidden_channels");
    return changed;
}

// The count is raised inside the UPDATE, from 4 to 5 for example, so no earlier read is needed.
// The result is false when no channel has this id.
Result<bool, AppError> mark_channel_opened(Connection& writer, std::int64_t id, std::int64_t when_ms)
{
    return VEXA_TRY(execute_counted(writer,
               "UPDATE channels SET last_watched=?2, watch_count=watch_count+1 WHERE id=?1", id, when_ms))
        > 0;
}

// Sets the time alone and leaves a channel's watch_count as it is. An id without a row is still a
// success, because the number of changed rows is dropped.
Result<void, AppError> set_last_watched(
    Connection& writer, CatalogueTable table, std::int64_t id, std::int64_t when_ms)
{
    VEXA_TRY(execute_counted(
        writer, fmt::format("UPDATE {} SET last_watched=?2 WHERE id=?1", table_name(table)), id, when_ms));
    return {};
}

// Rows without a mark are skipped by the condition, so the sum counts real changes: three marked
// movies and two marked series give 5. Without a playlist it covers all of them. Channels are left
// to clear_channel_watching, since they have a watch count to reset too.
Result<std::int64_t, AppError> clear_item_last_watched(
    Connection& writer, std::optional<std::int64_t> playlist_id)
{
    std::int64_t changed = 0;
    for (auto table : { CatalogueTable::Vod, CatalogueTable::Series })
        changed += VEXA_TRY(execute_counted(writer,
            fmt::format("UPDATE {} SET last_watched = NULL WHERE last_watched IS NOT NULL AND (?1 IS NULL OR "
                        "playlist_id = ?1)",
                table_name(table)),
            playlist_id));
    return changed;
}

// A channel matches if it has either a time or a count, and both are reset together. A row with
// both still counts as one change.
Result<std::int64_t, AppError> clear_channel_watching(
    Connection& writer, std::optional<std::int64_t> playlist_id)
{
    return execute_counted(writer,
        "UPDATE channels SET last_watched = NULL, watch_count = 0 WHERE (last_watched IS NOT NULL OR "
        "watch_count > 0) AND (?1 IS NULL OR playlist_id = ?1)",
        playlist_id);
}

namespace {

// Columns the user's actions fill, such as is_favorite and watch_count, are not named, so a new
// row takes the table's defaults for them. insert_of_rows cuts this text at " VALUES ", so that
// word must keep a space on both sides.
constexpr const char* CHANNEL_INSERT = "INSERT INTO channels (playlist_id, stream_id, name, logo_url, "
                                       "stream_url, group_name, tvg_id, tvg_chno, catchup, catchup_source, "
                                       "catchup_days, sort_order) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// Each UPDATE names its columns twice: once to set them and once, with IS NOT (which treats
// two NULLs as equal), to skip a row that would not change.
constexpr const char* CHANNEL_UPDATE
    = "UPDATE channels SET stream_id=?2, name=?3, logo_url=?4, stream_url=?5, group_name=?6, tvg_id=?7, "
      "tvg_chno=?8, catchup=?9, catchup_source=?10, catchup_days=?11, sort_order=?12 WHERE id=?1 AND ("
      "stream_id IS NOT ?2 OR name IS NOT ?3 OR logo_url IS NOT ?4 OR stream_url IS NOT ?5 OR "
      "group_name IS NOT ?6 OR tvg_id IS NOT ?7 OR tvg_chno IS NOT ?8 OR catchup IS NOT ?9 OR "
      "catchup_source IS NOT ?10 OR catchup_days IS NOT ?11 OR sort_order IS NOT ?12)";
// The field numbers match those of VOD_UPDATE, so one binding function serves both statements.
constexpr const char* VOD_INSERT = "INSERT INTO vod (playlist_id, stream_id, name, cover_url, plot, genre, "
                                   "rating, release_date, stream_url, sort_order, tmdb) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// A new column has to be added to both lists here, to VOD_INSERT, to bind_vod_at and to
// VOD_VALUES. Left out of the second list, a change in that column alone would not be written.
constexpr const char* VOD_UPDATE
    = "UPDATE vod SET stream_id=?2, name=?3, cover_url=?4, plot=?5, genre=?6, rating=?7, release_date=?8, "
      "stream_url=?9, sort_order=?10, tmdb=?11 WHERE id=?1 AND ("
      "stream_id IS NOT ?2 OR name IS NOT ?3 OR cover_url IS NOT ?4 OR plot IS NOT ?5 OR genre IS NOT ?6 OR "
      "rating IS NOT ?7 OR release_date IS NOT ?8 OR stream_url IS NOT ?9 OR sort_order IS NOT ?10 OR "
      "tmdb IS NOT ?11)";
// Series have no multi-row form; insert_series writes them one at a time.
constexpr const char* SERIES_INSERT
    = "INSERT INTO series (playlist_id, series_id, name, cover_url, plot, genre, rating, episode_count, "
      "raw_episodes_json, tmdb) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// For a row that brings its own episode list: the stored list is both compared and overwritten.
constexpr const char* SERIES_UPDATE_WITH_EPISODES
    = "UPDATE series SET series_id=?2, name=?3, cover_url=?4, plot=?5, genre=?6, rating=?7, "
      "episode_count=?8, raw_episodes_json=?9, tmdb=?10 WHERE id=?1 AND ("
      "series_id IS NOT ?2 OR name IS NOT ?3 OR cover_url IS NOT ?4 OR plot IS NOT ?5 OR genre IS NOT ?6 OR "
      "rating IS NOT ?7 OR episode_count IS NOT ?8 OR raw_episodes_json IS NOT ?9 OR tmdb IS NOT ?10)";
// The stored episode list is neither set nor compared, but episode_count is still replaced. tmdb
// stays ?10, so the other bindings keep their positions.
constexpr const char* SERIES_UPDATE_KEEP_EPISODES
    = "UPDATE series SET series_id=?2, name=?3, cover_url=?4, plot=?5, genre=?6, rating=?7, "
      "episode_count=?8, tmdb=?10 WHERE id=?1 AND ("
      "series_id IS NOT ?2 OR name IS NOT ?3 OR cover_url IS NOT ?4 OR plot IS NOT ?5 OR genre IS NOT ?6 OR "
      "rating IS NOT ?7 OR episode_count IS NOT ?8 OR tmdb IS NOT ?10)";

// Binds (with `bind`, given the statement and the rest) and runs the statement once, and
// resets it whatever happened: a borrowed text must not stay bound after the call.
template <typename Bind, typename... Args>
Result<void, AppError> run_once(Statement& stmt, Bind&& bind, const Args&... args)
{
    // The lambda catches the early return of VEXA_TRY_VOID: a failed bind leaves only the lambda,
    // and the reset below still runs.
    auto ran = [&]() -> Result<void, AppError> {
        VEXA_TRY_VOID(bind(stmt, args...));
        return stmt.execute();
    }();
    stmt.reset();
    return ran;
}

// Each binds ?1 (the playlist for an INSERT, the row for an UPDATE) and the row's fields
// from ?2 on, in the column order all the statements of a table share; `at` moves them to
// the row's place in an INSERT of several rows.
constexpr int CHANNEL_VALUES = 12;
// In a group, the third row has at = 24, so its name is bound to parameter 27. The texts are
// borrowed, so the row must stay alive and unchanged until the statement has run and been reset.
Result<void, AppError> bind_channel_at(Statement& stmt, std::int64_t first, const ChannelRow& row, int at)
{
    VEXA_TRY_VOID(stmt.bind(at + 1, first));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 2, row.stream_id));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 3, row.name));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 4, row.logo_url));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 5, row.stream_url));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 6, row.group_name));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 7, row.tvg_id));
    VEXA_TRY_VOID(stmt.bind(at + 8, row.tvg_chno));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 9, row.catchup));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 10, row.catchup_source));
    VEXA_TRY_VOID(stmt.bind(at + 11, row.catchup_days));
    return stmt.bind(at + 12, row.sort_order);
}

// The form run_once needs for a single row, with the offset fixed at 0.
Result<void, AppError> bind_channel(Statement& stmt, std::int64_t first, const ChannelRow& row)
{
    return bind_channel_at(stmt, first, row, 0);
}

// Must equal the number of parameters in VOD_INSERT, as it is the step from one row's parameters
// to the next. A wrong value would bind fields into a neighbouring row.
constexpr int VOD_VALUES = 11;
Result<void, AppError> bind_vod_at(Statement& stmt, std::int64_t first, const VodRow& row, int at)
{
    VEXA_TRY_VOID(stmt.bind(at + 1, first));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 2, row.stream_id));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 3, row.name));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 4, row.cover_url));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 5, row.plot));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 6, row.genre));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 7, row.rating));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 8, row.release_date));
    VEXA_TRY_VOID(stmt.bind_borrowed(at + 9, row.stream_url));
    VEXA_TRY_VOID(stmt.bind(at + 10, row.sort_order));
    return stmt.bind_borrowed(at + 11, row.tmdb);
}

Result<void, AppError> bind_vod(Statement& stmt, std::int64_t first, const VodRow& row)
{
    return bind_vod_at(stmt, first, row, 0);
}

// A load inserts most of its rows into an empty or unchanged table: one statement for many
// rows opens the table's and its indexes' cursors once for all of them. Inside a transaction
// SQLite also keeps a statement journal for each such statement, a copy of every page the
// statement is the first to change: a whole load batch in one statement copies each page
// once instead of once for every group of rows that touches it. The batch statement is
// prepared at its first use, as writes that never insert that many rows do not need it.
constexpr std::size_t ROWS_PER_INSERT = 64;
// A batch of channels binds 1000 times 12, or 12000 values. Raising this number or adding columns
// must keep the product below SQLite's limit on parameters per statement.
constexpr std::size_t ROWS_PER_BATCH_INSERT = 1000;

// The single-row INSERT's column list with `rows` groups of values. The parameters are bare
// "?", numbered in order as "?1", "?2", ... would be: SQLite looks numbered ones up in a list
// as it compiles them, which for a batch of rows takes longer than the batch's writes.
std::string insert_of_rows(std::string_view single_row_insert, int values, std::size_t rows)
{
    // With three values and two rows, the text ends in "VALUES (?, ?, ?), (?, ?, ?)".
    std::string group = "(?";
    for (int value = 2; value <= values; ++value)
        group += ", ?";
    group += ')';
    // Keeps the part up to the column list and drops the numbered values, which would bind the
    // same parameters for every row.
    std::string sql(single_row_insert.substr(0, single_row_insert.find(" VALUES ")));
    // Room for the 8 characters of " VALUES " and, per row, its group and a two-character
    // separator, so that the long batch text is built without growing again and again.
    sql.reserve(sql.size() + 8 + rows * (group.size() + 2));
    sql += " VALUES ";
    for (std::size_t row = 0; row < rows; ++row) {
        if (row != 0)
            sql += ", ";
        sql += group;
    }
    return sql;
}

// The INSERT statements of one table: one row, a group of rows, a whole batch.
struct InsertStatements {
    // The references point into CatalogueWrites::Statements, so this bundle is made for one call
    // and not kept.
    Connection& db;
    std::string_view single_row_sql;
    int values;
    Statement& one;
    Statement& many;
    // Refers to the optional itself, so a statement that insert_rows prepares stays there for the
    // next call.
    std::optional<Statement>& batch;
};

// Inserts the rows in order: whole batches, then whole groups, each with one statement, the
// rest one by one.
template <typename Row, typename Bind>
Result<void, AppError> insert_rows(
    InsertStatements statements, std::int64_t playlist_id, std::span<const Row* const> rows, Bind&& bind)
{
    // 2200 rows run as two batches of 1000, three groups of 64 and eight single rows. The pointers
    // are followed without a check, so none may be null. On an error the rows of earlier
    // statements stay inserted unless the caller's transaction is rolled back.
    const int values = statements.values;
    std::size_t at = 0;
    // Reads `at` by reference, as the start of the group; the loops below move it on only after
    // the group has run.
    const auto run_group = [&](Statement& statement, std::size_t count) -> Result<void, AppError> {
        auto ran = [&]() -> Result<void, AppError> {
            for (std::size_t i = 0; i < count; ++i)
                VEXA_TRY_VOID(bind(statement, playlist_id, *rows[at + i], static_cast<int>(i) * values));
            return statement.execute();
        }();
        // Reached after a failed bind as well, so no text of the caller's rows stays bound.
        statement.reset();
        return ran;
    };
    // The same size test decides whether the batch loop runs at all, so the optional is filled
    // whenever that loop uses it.
    if (rows.size() >= ROWS_PER_BATCH_INSERT && !statements.batch)
        statements.batch = VEXA_TRY(Statement::prepare(
            statements.db, insert_of_rows(statements.single_row_sql, values, ROWS_PER_BATCH_INSERT)));
    for (; at + ROWS_PER_BATCH_INSERT <= rows.size(); at += ROWS_PER_BATCH_INSERT)
        VEXA_TRY_VOID(run_group(*statements.batch, ROWS_PER_BATCH_INSERT));
    for (; at + ROWS_PER_INSERT <= rows.size(); at += ROWS_PER_INSERT)
        VEXA_TRY_VOID(run_group(statements.many, ROWS_PER_INSERT));
    Statement& one = statements.one;
    // Fewer than 64 rows are left here, and a short list comes straight to this loop. The lambda
    // already holds the row, so run_once gets no further arguments.
    for (; at < rows.size(); ++at)
        VEXA_TRY_VOID(run_once(one, [&](Statement& stmt) { return bind(stmt, playlist_id, *rows[at], 0); }));
    return {};
}

// The UPDATE that keeps the episode list has no ?9; every other series statement binds it.
Result<void, AppError> bind_series(
    Statement& stmt, std::int64_t first, const SeriesRow& row, CatalogueWrites::Episodes episodes)
{
    VEXA_TRY_VOID(stmt.bind(1, first));
    VEXA_TRY_VOID(stmt.bind_borrowed(2, row.series_id));
    VEXA_TRY_VOID(stmt.bind_borrowed(3, row.name));
    VEXA_TRY_VOID(stmt.bind_borrowed(4, row.cover_url));
    VEXA_TRY_VOID(stmt.bind_borrowed(5, row.plot));
    VEXA_TRY_VOID(stmt.bind_borrowed(6, row.genre));
    VEXA_TRY_VOID(stmt.bind_borrowed(7, row.rating));
    VEXA_TRY_VOID(stmt.bind(8, row.episode_count));
    if (episodes == CatalogueWrites::Episodes::Replace)
        VEXA_TRY_VOID(stmt.bind_borrowed(9, row.raw_episodes_json));
    return stmt.bind_borrowed(10, row.tmdb);
}

} // namespace

// Prepared statements belong to the connection, so it must outlive this struct. prepare() fills
// the members by position: a new statement must be added at the same place in both. The batch
// statements are not listed there and start empty.
struct CatalogueWrites::Statements {
    Connection& db;
    Statement channel_insert;
    Statement channel_insert_many;
    Statement channel_update;
    Statement vod_insert;
    Statement vod_insert_many;
    Statement vod_update;
    Statement series_insert;
    Statement series_update_with_episodes;
    Statement series_update_keep_episodes;
    std::optional<Statement> channel_insert_batch;
    std::optional<Statement> vod_insert_batch;
    // Built from db, which therefore has to be declared before it.
    StatementCache others { db };
};

CatalogueWrites::CatalogueWrites(std::unique_ptr<Statements> statements)
    : m_statements(std::move(statements))
{
}

// The moves and the destructor are defined here because unique_ptr needs the complete Statements
// type to delete it. A moved-from object holds no statements, and its methods must not be called.
CatalogueWrites::CatalogueWrites(CatalogueWrites&&) noexcept = default;
CatalogueWrites& CatalogueWrites::operator=(CatalogueWrites&&) noexcept = default;
CatalogueWrites::~CatalogueWrites() = default;

// The statements are prepared in the order listed, and the first failure returns its error. Those
// already prepared are then released, so no half-prepared object ever reaches the caller.
Result<CatalogueWrites, AppError> CatalogueWrites::prepare(Connection& db)
{
    return CatalogueWrites(std::make_unique<Statements>(Statements {
        db,
        VEXA_TRY(Statement::prepare(db, CHANNEL_INSERT)),
        VEXA_TRY(Statement::prepare(db, insert_of_rows(CHANNEL_INSERT, CHANNEL_VALUES, ROWS_PER_INSERT))),
        VEXA_TRY(Statement::prepare(db, CHANNEL_UPDATE)),
        VEXA_TRY(Statement::prepare(db, VOD_INSERT)),
        VEXA_TRY(Statement::prepare(db, insert_of_rows(VOD_INSERT, VOD_VALUES, ROWS_PER_INSERT))),
        VEXA_TRY(Statement::prepare(db, VOD_UPDATE)),
        VEXA_TRY(Statement::prepare(db, SERIES_INSERT)),
        VEXA_TRY(Statement::prepare(db, SERIES_UPDATE_WITH_EPISODES)),
        VEXA_TRY(Statement::prepare(db, SERIES_UPDATE_KEEP_EPISODES)),
    }));
}

// For other statements on the same connection during a load, such as those of the set_favorite
// overload that takes a cache. The reference is valid as long as the statements live, also after
// this object is moved.
StatementCache& CatalogueWrites::statements()
{
    return m_statements->others;
}

Result<void, AppError> CatalogueWrites::insert_channel(std::int64_t playlist_id, const ChannelRow& row)
{
    return run_once(m_statements->channel_insert, bind_channel, playlist_id, row);
}

// Passes the single-row text along with the statements, since the batch statement is derived from
// it on first use. An empty span does nothing.
Result<void, AppError> CatalogueWrites::insert_channels(
    std::int64_t playlist_id, std::span<const ChannelRow* const> rows)
{
    Statements& s = *m_statements;
    return insert_rows(InsertStatements { s.db, CHANNEL_INSERT, CHANNEL_VALUES, s.channel_insert,
                           s.channel_insert_many, s.channel_insert_batch },
        playlist_id, rows, bind_channel_at);
}

// The same path as insert_channels with the movie table's text, value count and binding. The three
// must belong together, or the parameters would not line up.
Result<void, AppError> CatalogueWrites::insert_vods(
    std::int64_t playlist_id, std::span<const VodRow* const> rows)
{
    Statements& s = *m_statements;
    return insert_rows(InsertStatements { s.db, VOD_INSERT, VOD_VALUES, s.vod_insert, s.vod_insert_many,
                           s.vod_insert_batch },
        playlist_id, rows, bind_vod_at);
}

// ?1 is the row's id here, not the playlist. A row whose fields are all equal is not written, and
// the caller is not told whether the id exists.
Result<void, AppError> CatalogueWrites::update_channel(std::int64_t id, const ChannelRow& row)
{
    return run_once(m_statements->channel_update, bind_channel, id, row);
}

Result<void, AppError> CatalogueWrites::insert_vod(std::int64_t playlist_id, const VodRow& row)
{
    return run_once(m_statements->vod_insert, bind_vod, playlist_id, row);
}

Result<void, AppError> CatalogueWrites::update_vod(std::int64_t id, const VodRow& row)
{
    return run_once(m_statements->vod_update, bind_vod, id, row);
}

// SERIES_INSERT has a parameter for the episode list, so the binding must be asked to fill it.
Result<void, AppError> CatalogueWrites::insert_series(std::int64_t playlist_id, const SeriesRow& row)
{
    return run_once(m_statements->series_insert, bind_series, playlist_id, row, Episodes::Replace);
}

Result<void, AppError> CatalogueWrites::update_series(
    std::int64_t id, const SeriesRow& row, Episodes episodes)
{
    // The same `episodes` value picks the statement and goes on to bind_series, which keeps the
    // bound parameters in step with the chosen text.
    Statement& stmt = episodes == Episodes::Replace ? m_statements->series_update_with_episodes
                                                    : m_statements->series_update_keep_episodes;
    return run_once(stmt, bind_series, id, row, episodes);
}

} // namespace vexa::data
