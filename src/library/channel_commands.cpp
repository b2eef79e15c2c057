/*
 * Answers the page's requests about live channels and records that one was opened. The reading
 * handlers open a read connection, run their query and turn the result into JSON or a number.
 * channels_query differs in form: it returns finished JSON text and builds the channels as objects
 * only when that text cannot be written. channel_touch writes: it takes the writer lock, marks the
 * channel, stores the history row and then informs the sync side. The ENTRIES table ties the
 * handlers to their command names.
 */
#include "library/channel_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/app_result.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "data/catalogue_store.h"
#include "data/channel_summary_store.h"
#include "data/group_lists.h"
#include "data/statement.h"
#include "data/watch_history.h"
#include "data/watch_history_store.h"
#include "library/channel_query.h"
#include "library/list_filter.h"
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

// Used for the hidden list and for the second attempt of channels_query; an empty vector becomes
// [] and not null.
OrderedJson channel_list_json(const std::vector<data::Channel>& channels)
{
    OrderedJson array = OrderedJson::array();
    for (const auto& channel : channels)
        array.push_back(data::serialize_channel_row(channel));
    return array;
}

// Hidden channels count too; the playlist's summary by group answers without reading its rows.
Result<std::int64_t, AppError> count_group_channels(
    data::Connection& db, std::int64_t playlist_id, const std::optional<std::string>& group)
{
    auto filter = ListFilter::for_playlist(playlist_id);
    filter.equal_or_none("group_name", group);
    return data::count_channels_in_groups(db, filter.where, filter.params, data::HiddenChannels::Included);
}

// Returns the hidden channels of the playlist all at once, without a page limit. The playlist id
// is bound; only the constant column list is pasted into the SQL.
Result<std::vector<data::Channel>, AppError> read_hidden_channels(
    data::Connection& db, std::int64_t playlist_id)
{
    auto stmt = VEXA_TRY(Statement::prepare(db,
        fmt::format(
            "SELECT {} FROM channels WHERE playlist_id=?1 AND is_hidden=1 ORDER BY name COLLATE NOCASE",
            data::CHANNEL_COLUMNS)));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    std::vector<data::Channel> channels;
    while (VEXA_TRY(stmt.step()) == data::Step::Row)
        channels.push_back(VEXA_TRY(data::map_channel_row(stmt)));
    return channels;
}

// A page may hold hundreds of rows: they go to JSON text as they are read.
CommandResult<JsonText> channels_query(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto query = VEXA_TRY(read_arg<ChannelQuery>(call, "query"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    // There are three outcomes: a database error leaves here through VEXA_TRY, finished text is
    // returned as it is, and an empty optional leads to the second attempt below.
    if (auto text = VEXA_TRY(app_result(query_channels_json(read, query))))
        return JsonText { std::move(*text) };
    // A text that is not UTF-8: the strict writer's own refusal, as any other answer gets.
    try {
        // The query runs again from the first row, since the partial text was thrown away. -1
        // writes compact JSON, and strict makes dump throw on invalid UTF-8, which the catch turns
        // into the command's error.
        return JsonText { channel_list_json(VEXA_TRY(app_result(query_channels(read, query))))
                              .dump(-1, ' ', false, OrderedJson::error_handler_t::strict) };
    } catch (const std::exception& e) {
        return std::unexpected(Json(e.what()));
    }
}

CommandResult<std::int64_t> channels_count_q(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto query = VEXA_TRY(read_arg<ChannelQuery>(call, "query"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return app_result(count_channels(read, query));
}

// Unlike channels_count_q, which applies the filters of a full query, this takes just a playlist
// and a group, and it counts hidden channels.
CommandResult<std::int64_t> channels_count(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    const auto group = VEXA_TRY(read_arg<std::optional<std::string>>(call, "group"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return app_result(count_group_channels(read, playlist_id, group));
}

CommandResult<OrderedJson> channel_groups(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return data::serialize_groups(VEXA_TRY(app_result(data::list_channel_groups(read, playlist_id))));
}

CommandResult<OrderedJson> channel_get(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    const auto channel = VEXA_TRY(app_result(data::load_channel_row(read, id)));
    return channel ? data::serialize_channel_row(*channel) : OrderedJson(nullptr);
}

CommandResult<OrderedJson> channels_hidden(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return channel_list_json(VEXA_TRY(app_result(read_hidden_channels(read, playlist_id))));
}

CommandResult<void> channel_touch(Call& call)
{
    // State, id and sync handle are all fetched before the lock, so a bad request fails without
    // waiting for the writer.
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto sync = VEXA_TRY(fetch_state<sync::SyncHandle>(call, "sync"));
    // Held across both writes, so that no other writer can get between the mark and the history
    // row.
    auto writer = st->writer->lock();
    // An id that names no channel records nothing: a history row for it would point nowhere
    // and would be pushed to the other devices as well.
    if (!VEXA_TRY(app_result(data::mark_channel_opened(writer, id, util::now_unix_ms()))))
        return {};
    data::WatchUpdate update;
    update.type = data::WatchKind::Live;
    update.channel_id = id;
    // The history row is stored first: if that fails, the function returns before the hook and the
    // notice, and nothing is announced that was not saved.
    VEXA_TRY(app_result(data::upsert_watch_history(writer, update)));
    sync::hook_watch_recorded(writer, update, sync::Force::No);
    sync::sync_engine_notify(*sync, sync::SyncCommand::LocalChange);
    return {};
}

// answer_with adapts handlers with different result types (text, JSON, a number or nothing) to the
// one function type the table holds.
constexpr CommandEntry ENTRIES[] = {
    { "channels_query", Mode::Sync, &answer_with<channels_query> },
    { "channels_count", Mode::Sync, &answer_with<channels_count> },
    { "channels_count_q", Mode::Sync, &answer_with<channels_count_q> },
    { "channel_groups", Mode::Sync, &answer_with<channel_groups> },
    { "channel_get", Mode::Sync, &answer_with<channel_get> },
    { "channels_hidden", Mode::Sync, &answer_with<channels_hidden> },
    { "channel_set_favorite", Mode::Sync, &answer_with<set_favorite_command<data::CatalogueTable::Channels>> },
    { "channel_touch", Mode::Sync, &answer_with<channel_touch> },
};

} // namespace

std::span<const commands::CommandEntry> channel_commands()
{
    return ENTRIES;
}

} // namespace vexa::library
