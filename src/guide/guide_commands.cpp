/*
 * Answers the page's guide commands. Each handler takes its shared state and arguments from the
 * Call first, and VEXA_TRY returns the first failure as the answer, so a bad argument ends the
 * command before any row is touched. The guide queries open a read connection per call, while the
 * handlers that change sources keep the writer lock from their first write to their return.
 * epg_import touches no rows itself and hands the playlist to the shared GuideImporter. The table
 * at the end ties the command names to the handlers.
 */
#include "guide/guide_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "commands/app_result.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "guide/epg_source.h"
#include "guide/epg_source_store.h"
#include "guide/guide_import.h"
#include "guide/programme_queries.h"
#include "util/expected.h"
#include "util/unix_time.h"
#include "util/white_space.h"

namespace vexa::guide {
namespace {

using commands::app_result;
using commands::Call;
using commands::CommandEntry;
using commands::CommandResult;
using commands::fetch_state;
using commands::Mode;
using commands::OrderedJson;
using commands::read_arg;

CommandResult<OrderedJson> epg_coverage(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    const auto coverage = VEXA_TRY(app_result(query_guide_coverage(read, playlist_id, util::now_unix_ms())));
    return serialize_guide_coverage(coverage);
}

CommandResult<OrderedJson> epg_now_next(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto tvg_ids = VEXA_TRY(read_arg<std::vector<std::string>>(call, "tvgIds"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    // One reading of the clock serves the whole list of ids, so all channels in the answer are
    // judged at the same instant.
    const auto entries = VEXA_TRY(app_result(query_now_next(read, tvg_ids, util::now_unix_ms())));
    return serialize_now_next_map(entries);
}

CommandResult<OrderedJson> epg_range(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto tvg_ids = VEXA_TRY(read_arg<std::vector<std::string>>(call, "tvgIds"));
    const auto from = VEXA_TRY(read_arg<std::int64_t>(call, "from"));
    const auto to = VEXA_TRY(read_arg<std::int64_t>(call, "to"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return serialize_programmes(VEXA_TRY(app_result(query_programme_range(read, tvg_ids, from, to))));
}

CommandResult<OrderedJson> epg_for_channel(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto tvg_id = VEXA_TRY(read_arg<std::string>(call, "tvgId"));
    const auto from = VEXA_TRY(read_arg<std::int64_t>(call, "from"));
    const auto to = VEXA_TRY(read_arg<std::int64_t>(call, "to"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return serialize_programmes(VEXA_TRY(app_result(query_channel_programmes(read, tvg_id, from, to))));
}

OrderedJson source_list_json(const std::vector<guide::EpgSource>& sources)
{
    // Made an array explicitly: a default-constructed JSON value is null, so an empty list would
    // otherwise reach the page as null instead of [].
    OrderedJson array = OrderedJson::array();
    for (const auto& source : sources)
        array.push_back(guide::serialize_epg_source(source));
    return array;
}

CommandResult<OrderedJson> epg_sources(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    // Listing needs the writer because duplicates are deleted first. Both steps share one hold, so
    // no other writer can add a duplicate between the removal and the list.
    auto writer = st->writer->lock();
    VEXA_TRY(app_result(guide::dedupe_playlist_epg_sources(writer, playlist_id)));
    return source_list_json(VEXA_TRY(app_result(guide::list_epg_sources(writer, playlist_id))));
}

CommandResult<OrderedJson> epg_source_add(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    auto name = VEXA_TRY(read_arg<std::string>(call, "name"));
    auto url = VEXA_TRY(read_arg<std::string>(call, "url"));
    // The lambda gives VEXA_TRY a function returning AppError to leave from, and app_result
    // converts the outcome once outside. The read connection closes when the lambda returns,
    // before the writer is locked below.
    const auto listed
        = VEXA_TRY(app_result([&]() -> Result<std::vector<guide::EpgSource>, data::AppError> {
              auto read = VEXA_TRY(data::open_read_connection(*st));
              return guide::list_epg_sources(read, playlist_id);
          }()));

    // The same address added again (spaces around it aside) answers the stored source.
    const std::string_view wanted = util::trim_white_space(url);
    // wanted is a view into url, so url must not be moved or changed until this loop is over.
    bool any_selected = false;
    for (const auto& source : listed) {
        // The list also holds shared rows, so an address already present as a shared source
        // answers that row and adds nothing to the playlist.
        if (util::trim_white_space(source.url) == wanted)
            return guide::serialize_epg_source(source);
        // Only the playlist's own rows count. With a selected shared row and no selected row of
        // its own, the playlist still gets the new source selected.
        any_selected = any_selected || (source.selected && source.playlist_id == playlist_id);
    }

    guide::EpgSource source;
    source.playlist_id = playlist_id;
    source.name = std::move(name);
    // Stored as it was given; trimming serves the comparison only.
    source.url = std::move(url);
    source.selected = !any_selected;
    auto writer = st->writer->lock();
    // Two sources added within one millisecond get distinct ids, so neither overwrites the other.
    source.id = VEXA_TRY(app_result(guide::next_user_epg_source_id(writer, util::now_unix_ms())));
    VEXA_TRY(app_result(guide::upsert_epg_source(writer, source)));
    return guide::serialize_epg_source(source);
}

// Deleting the selected source of a playlist selects the playlist's first remaining one.
Result<void, data::AppError> delete_source(data::Connection& writer, const std::string& id)
{
    // Read before the deletion, because afterwards the row can no longer tell which playlist it
    // belonged to or whether it was selected.
    const auto deleted = VEXA_TRY(guide::get_epg_source(writer, id));
    VEXA_TRY_VOID(guide::delete_epg_source(writer, id));
    // No successor is needed when the id was unknown, the row was not selected, or it was a shared
    // row without a playlist. All three count as success.
    if (!deleted || !deleted->selected || !deleted->playlist_id)
        return {};
    const std::int64_t playlist_id = *deleted->playlist_id;
    for (const auto& source : VEXA_TRY(guide::list_epg_sources(writer, playlist_id))) {
        // Shared rows in the list are passed over. Rows come by id as text, so if "auto_5" and
        // "custom_5" remain, "auto_5" becomes the selected one.
        if (source.playlist_id == playlist_id)
            return guide::select_epg_source(writer, playlist_id, source.id);
    }
    // No row of the playlist's own is left, so nothing is selected; epg_plan then starts with the
    // first listed source.
    return {};
}

CommandResult<void> epg_source_delete(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::string>(call, "id"));
    // Held across the whole of delete_source, so no other writer runs between the deletion and the
    // choice of a successor.
    auto writer = st->writer->lock();
    return app_result(delete_source(writer, id));
}

CommandResult<void> epg_source_select(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    const auto id = VEXA_TRY(read_arg<std::string>(call, "id"));
    auto writer = st->writer->lock();
    return app_result(guide::select_epg_source(writer, playlist_id, id));
}

// Starts the import on its own thread and answers at once; its progress and outcome reach
// the page only as "epg://state".
CommandResult<void> epg_import(Call& call)
{
    auto importer = VEXA_TRY(fetch_state<GuideImporter>(call, "importer"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    // No check for a running import is needed here, since GuideImporter::run queues the playlist
    // in that case.
    importer->spawn(playlist_id);
    return {};
}

constexpr CommandEntry ENTRIES[] = {
    { "epg_coverage", Mode::Sync, &commands::answer_with<epg_coverage> },
    { "epg_now_next", Mode::Sync, &commands::answer_with<epg_now_next> },
    { "epg_range", Mode::Sync, &commands::answer_with<epg_range> },
    { "epg_for_channel", Mode::Sync, &commands::answer_with<epg_for_channel> },
    { "epg_sources", Mode::Sync, &commands::answer_with<epg_sources> },
    { "epg_source_add", Mode::Sync, &commands::answer_with<epg_source_add> },
    { "epg_source_delete", Mode::Sync, &commands::answer_with<epg_source_delete> },
    { "epg_source_select", Mode::Sync, &commands::answer_with<epg_source_select> },
    { "epg_import", Mode::Sync, &commands::answer_with<epg_import> },
};

} // namespace

std::span<const CommandEntry> guide_commands()
{
    // The table has static storage, so the span stays valid for callers that keep it.
    return ENTRIES;
}

} // namespace vexa::guide
