/*
 * Handlers for the commands that record, read back and remove watch-history rows. Each handler
 * takes its state and arguments from the Call before it touches the database, and VEXA_TRY ends it
 * with the first error. The reading commands open a read connection of their own and answer with
 * JSON. The commands that change rows go through write_synced, whose callback calls the sync hooks
 * first and changes the history table last. app_result stands between the data layer's results and
 * the command results.
 */
#include "library/watch_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "commands/app_result.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "data/catalogue_store.h"
#include "data/sql_params.h"
#include "data/statement.h"
#include "data/watch_history.h"
#include "data/watch_history_store.h"
#include "library/synced_write.h"
#include "sync/sync_handle.h"
#include "sync/sync_hooks.h"
#include "util/expected.h"
#include "util/unix_time.h"

namespace vexa::library {

using namespace commands;
namespace {

using data::AppError;
using data::Statement;
using data::WatchEntry;
using data::WatchKind;

// watch_continue reads at least this many of the newest history rows.
constexpr std::int64_t CONTINUE_MIN_WINDOW = 200;

// The order of the entries is kept, and no entries give an empty array rather than null.
OrderedJson watch_list_json(const std::vector<WatchEntry>& entries)
{
    OrderedJson array = OrderedJson::array();
    for (const auto& entry : entries)
        array.push_back(data::serialize_watch_entry(entry));
    return array;
}

// `condition` is pasted into the SQL text as it stands, so it must stay fixed text written in this
// file, and it must use the placeholder ?1, to which `value` is bound. Anything that comes from a
// caller belongs in `value`.
Result<std::vector<WatchEntry>, AppError> select_watch_rows(
    data::Connection& db, std::string_view condition, std::int64_t value)
{
    auto stmt = VEXA_TRY(Statement::prepare(
        db, fmt::format("SELECT {} FROM watch_history {}", data::WATCH_COLUMNS, condition)));
    VEXA_TRY_VOID(stmt.bind(1, value));
    return data::collect_watch_rows(stmt);
}

// The movie or series being watched gets its last-watched time; live channels are marked by
// channel_touch.
Result<void, AppError> mark_item_watched(data::Connection& writer, const data::WatchUpdate& update)
{
    // The type decides, not the ids: a Series update that also carries a vod_id marks only the
    // series. An update without the id for its type marks nothing and still succeeds, so the
    // history row is written all the same.
    if (update.type == WatchKind::Vod && update.vod_id)
        return data::set_last_watched(writer, data::CatalogueTable::Vod, *update.vod_id, util::now_unix_ms());
    if (update.type == WatchKind::Series && update.series_id)
        return data::set_last_watched(
            writer, data::CatalogueTable::Series, *update.series_id, util::now_unix_ms());
    return {};
}

// One element of the continue list: the entry and the item it is about.
struct ContinueItem {
    WatchEntry history;
    // continue_items sets at most one of these three, chosen by the entry's type, and drops the
    // item when none is set.
    std::optional<data::Vod> vod;
    std::optional<data::Series> series;
    std::optional<data::Channel> channel;
};

// `write` runs only when there is a row, so it can take a plain reference. The null is spelled as
// an OrderedJson to give both branches of the conditional a common type.
template <typename Row, typename Write>
OrderedJson optional_row_json(const std::optional<Row>& row, Write write)
{
    return row ? write(*row) : OrderedJson(nullptr);
}

OrderedJson continue_item_json(const ContinueItem& item)
{
    // All four keys are written for every item, so a reader tests for null and not for a missing
    // key.
    OrderedJson json = OrderedJson::object();
    json["history"] = data::serialize_watch_entry(item.history);
    json["vod"] = optional_row_json(item.vod, data::serialize_vod_item);
    json["series"] = optional_row_json(item.series, data::serialize_series_row);
    json["channel"] = optional_row_json(item.channel, data::serialize_channel_row);
    return json;
}

// The item an entry is about when it exists and belongs to the playlist; a failed load skips
// the entry like a missing item.
template <typename Row>
std::optional<Row> item_of_playlist(
    Result<std::optional<Row>, AppError> loaded, std::int64_t playlist_id)
{
    // The order matters: first the error, then the empty optional, and only then is there a row
    // whose playlist can be read.
    if (!loaded || !*loaded || (*loaded)->playlist_id != playlist_id)
        return std::nullopt;
    // The first star opens the Result, the second the optional; the row is moved out of the
    // by-value parameter.
    return std::move(**loaded);
}

// Ten history rows per wanted item, at least CONTINUE_MIN_WINDOW.
std::int64_t continue_window(std::int64_t limit)
{
    // Limits up to 20, zero and negative ones included, give 200; a limit of 21 gives 210.
    if (limit <= CONTINUE_MIN_WINDOW / 10)
        return CONTINUE_MIN_WINDOW;
    // Tested before multiplying, because a signed overflow would be undefined behaviour.
    if (limit > std::numeric_limits<std::int64_t>::max() / 10)
        return std::numeric_limits<std::int64_t>::max();
    return limit * 10;
}

Result<std::vector<ContinueItem>, AppError> continue_items(
    data::Connection& db, std::int64_t playlist_id, std::int64_t limit, bool media_only)
{
    // More rows are read than items are wanted, since repeated episodes, items of other playlists
    // and missing items all drop out below. The window is still a bound: with a limit of 30, if
    // the newest 300 rows are all episodes of one series, the answer is a single item even when
    // older rows hold more.
    const std::int64_t window_size = continue_window(limit);
    std::vector<WatchEntry> window;
    // Leaving live rows out in the query, not in the loop, keeps them from using up places in the
    // window.
    if (media_only)
        window = VEXA_TRY(select_watch_rows(
            db, "WHERE type IN ('VOD','SERIES') ORDER BY watched_at DESC LIMIT ?1", window_size));
    else
        window = VEXA_TRY(data::query_watch_recent(db, std::nullopt, window_size));

    // A limit of zero or less still asks for one item. The clamp also has to come before the cast,
    // which would turn -1 into a huge count.
    const std::size_t wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
    std::vector<ContinueItem> kept;
    std::unordered_set<std::int64_t> series_seen;
    for (auto& entry : window) {
        if (kept.size() >= wanted)
            break;
        // The entry is copied, so the tests and lookups below can go on reading `entry`.
        ContinueItem item { entry };
        if (entry.type == WatchKind::Series && entry.series_id) {
            // A series comes once, by its most recently watched episode.
            if (!series_seen.insert(*entry.series_id).second)
                continue;
            // The id went into series_seen before this lookup, so a series that is missing or in
            // another playlist is looked up once and its older rows are skipped too.
            item.series = item_of_playlist(data::load_series_row(db, *entry.series_id), playlist_id);
        } else if (entry.type == WatchKind::Vod && entry.vod_id) {
            item.vod = item_of_playlist(data::load_vod_row(db, *entry.vod_id), playlist_id);
        } else if (entry.type == WatchKind::Live && entry.channel_id) {
            item.channel = item_of_playlist(data::load_channel_row(db, *entry.channel_id), playlist_id);
        }
        // Nothing is set for an entry without the id for its type or with an item that was not
        // found in this playlist; such entries do not count towards `wanted`.
        if (item.series || item.vod || item.channel)
            kept.push_back(std::move(item));
    }
    return kept;
}

CommandResult<std::int64_t> watch_record(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto update = VEXA_TRY(read_arg<data::WatchUpdate>(call, "update"));
    // An absent forceSync counts as false.
    const bool force = VEXA_TRY(read_arg<std::optional<bool>>(call, "forceSync")).value_or(false);
    auto sync = VEXA_TRY(fetch_state<sync::SyncHandle>(call, "sync"));
    // The outbox record, the last-watched mark and the history row go together under the
    // writer; no other writer runs between them.
    const auto notice = force ? sync::SyncCommand::PushNow : sync::SyncCommand::LocalChange;
    return write_synced(*st, *sync, notice, [&](data::Connection& writer) -> Result<std::int64_t, AppError> {
        // forceSync acts in two places: it picks the PushNow notice above and is passed to the
        // hook here.
        sync::hook_watch_recorded(writer, update, force ? sync::Force::Yes : sync::Force::No);
        // An error here returns before the upsert, so no history row is written for an item that
        // could not be marked.
        VEXA_TRY_VOID(mark_item_watched(writer, update));
        return data::upsert_watch_history(writer, update);
    });
}

CommandResult<OrderedJson> watch_recent(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    // The kind may be absent and is then passed on as an empty optional; the limit is required and
    // reaches the query unchanged.
    const auto kind = VEXA_TRY(read_arg<std::optional<WatchKind>>(call, "kind"));
    const auto limit = VEXA_TRY(read_arg<std::int64_t>(call, "limit"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return watch_list_json(VEXA_TRY(app_result(data::query_watch_recent(read, kind, limit))));
}

// Answers null when the movie has no history row, which is not an error.
CommandResult<OrderedJson> watch_resume_vod(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto vod_id = VEXA_TRY(read_arg<std::int64_t>(call, "vodId"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    auto stmt = VEXA_TRY(app_result(Statement::prepare(read,
        fmt::format("SELECT {} FROM watch_history WHERE type='VOD' AND vod_id=?1", data::WATCH_COLUMNS))));
    VEXA_TRY(app_result(stmt.bind(1, vod_id)));
    // Recording keeps at most one row per movie.
    if (VEXA_TRY(app_result(stmt.step())) != data::Step::Row)
        return OrderedJson(nullptr);
    // Reads the row the statement stands on, so it has to follow the successful step.
    return data::serialize_watch_entry(VEXA_TRY(app_result(data::map_watch_row(stmt))));
}

// Reads the history table alone, newest first and without a limit, so rows are listed whether or
// not the series is still in the catalogue.
CommandResult<OrderedJson> watch_series_history(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto series_id = VEXA_TRY(read_arg<std::int64_t>(call, "seriesId"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return watch_list_json(VEXA_TRY(app_result(select_watch_rows(
        read, "WHERE type='SERIES' AND series_id=?1 ORDER BY watched_at DESC", series_id))));
}

CommandResult<void> watch_delete(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto sync = VEXA_TRY(fetch_state<sync::SyncHandle>(call, "sync"));
    return write_synced(*st, *sync, sync::SyncCommand::LocalChange, [&](data::Connection& writer) {
        const data::SqlParam params[] = { id };
        // Queued before the delete, because the condition selects history rows and would match
        // nothing once the row is gone.
        sync::queue_watch_deletions(writer, "WHERE id=?1", params);
        return data::delete_watch_entry(writer, id);
    });
}

CommandResult<void> watch_clear(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto kind = VEXA_TRY(read_arg<std::optional<WatchKind>>(call, "kind"));
    auto sync = VEXA_TRY(fetch_state<sync::SyncHandle>(call, "sync"));
    return write_synced(*st, *sync, sync::SyncCommand::LocalChange, [&](data::Connection& writer) {
        // The rows queued for sync and the rows removed must be the same set, so the same `kind`
        // steers both calls, and the queueing again comes first.
        if (kind) {
            const data::SqlParam params[] = { std::string(data::watch_kind_text(*kind)) };
            sync::queue_watch_deletions(writer, "WHERE type=?1", params);
        } else {
            sync::queue_watch_deletions(writer, "", {});
        }
        return data::watch_clear_all(writer, kind);
    });
}

CommandResult<OrderedJson> watch_continue(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    const auto limit = VEXA_TRY(read_arg<std::int64_t>(call, "limit"));
    const bool media_only = VEXA_TRY(read_arg<std::optional<bool>>(call, "mediaOnly")).value_or(false);
    // One connection serves the history window and the item lookups that follow for each entry.
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    const auto items = VEXA_TRY(app_result(continue_items(read, playlist_id, limit, media_only)));
    OrderedJson array = OrderedJson::array();
    for (const auto& item : items)
        array.push_back(continue_item_json(item));
    return array;
}

// The handlers return a number, JSON or nothing; answer_with wraps each of them into the one
// function type the table holds.
constexpr CommandEntry ENTRIES[] = {
    { "watch_record", Mode::Sync, &answer_with<watch_record> },
    { "watch_recent", Mode::Sync, &answer_with<watch_recent> },
    { "watch_resume_vod", Mode::Sync, &answer_with<watch_resume_vod> },
    { "watch_series_history", Mode::Sync, &answer_with<watch_series_history> },
    { "watch_delete", Mode::Sync, &answer_with<watch_delete> },
    { "watch_clear", Mode::Sync, &answer_with<watch_clear> },
    { "watch_continue", Mode::Sync, &answer_with<watch_continue> },
};

} // namespace

std::span<const commands::CommandEntry> watch_commands()
{
    // The span points into ENTRIES, which has static storage, so it stays valid for the whole run.
    return ENTRIES;
}

} // namespace vexa::library
