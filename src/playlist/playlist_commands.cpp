/*
 * Answers the application's playlist, series, movie and sync calls, each through a function that
 * takes a Call and gives back a value or an error as JSON. A command fetches the shared state
 * first, then its arguments, and VEXA_TRY ends it at the first failure. Reads open their own
 * connection, while changes go through the one locked writer in that state. Work that copies files
 * or asks a provider runs through run_blocking, whose result has two layers: whether the job ran
 * at all, and what the job itself answered. The sync commands hand a load to the runner or touch
 * its shared status, cancel flag and wake channel. The table at the end ties each function to the
 * name it is called by.
 */
#include "playlist/playlist_commands.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/app_result.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "data/app_state.h"
#include "data/catalogue.h"
#include "data/catalogue_store.h"
#include "data/local_playlist_copy.h"
#include "data/playlist.h"
#include "data/playlist_store.h"
#include "data/statement.h"
#include "playlist/playlist_counts.h"
#include "playlist/sync_run.h"
#include "playlist/sync_services.h"
#include "playlist/sync_state_events.h"
#include "xtream/xtream_client.h"
#include "playlist/xtream_details.h"
#include "util/expected.h"
#include "util/json_text.h"

namespace vexa::playlist {

using namespace xtream; // the Xtream client serves the playlist loads
namespace {

using namespace commands;

CommandResult<OrderedJson> playlists_list(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    OrderedJson array = OrderedJson::array();
    for (const auto& playlist : VEXA_TRY(app_result(data::list_playlists(read))))
        array.push_back(data::serialize_playlist(playlist));
    return array;
}

CommandResult<OrderedJson> playlist_get(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    const auto playlist = VEXA_TRY(app_result(data::get_playlist(read, id)));
    // An id with no playlist is answered with null and is not an error, so a caller has to test
    // for null.
    return playlist ? data::serialize_playlist(*playlist) : OrderedJson(nullptr);
}

CommandResult<std::int64_t> playlist_add(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist = VEXA_TRY(read_arg<data::NewPlaylist>(call, "playlist"));
    // Checked before the writer is locked, so a refused address never holds up other writers, and
    // the error text of the check goes back as a plain JSON string.
    if (auto checked = data::check_playlist_address(playlist); !checked)
        return std::unexpected(Json(checked.error()));
    auto writer = st->writer->lock();
    return app_result(data::insert_playlist(writer, playlist));
}

CommandResult<void> playlist_update(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    const auto playlist = VEXA_TRY(read_arg<data::NewPlaylist>(call, "playlist"));
    // The same check as when adding: an edit must not bring in an address that playlist_add would
    // have refused.
    if (auto checked = data::check_playlist_address(playlist); !checked)
        return std::unexpected(Json(checked.error()));
    auto writer = st->writer->lock();
    return app_result(data::update_playlist(writer, id, playlist));
}

CommandResult<void> playlist_delete(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    // Held through the file removal, so no other writer can add a playlist naming the same
    // local copy between the check and the removal.
    auto writer = st->writer->lock();
    // Read before the delete, because the row is the only place this function can learn the
    // address from, and it is gone afterwards.
    const auto playlist = VEXA_TRY(app_result(data::get_playlist(writer, id)));
    VEXA_TRY(app_result(data::delete_playlist(writer, id)));
    // Reached only once the delete has succeeded, so a failed delete leaves the file alone. An
    // unknown id, like a playlist without an address, passes nullopt here.
    data::remove_local_playlist_copy(writer, playlist ? playlist->url : std::nullopt);
    return {};
}

CommandResult<OrderedJson> playlist_counts(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    // These three counts belong to the one playlist asked for, unlike the programme count next to
    // them.
    const auto items = VEXA_TRY(app_result(count_playlist_items(read, id)));
    // The guide table is shared by every playlist, so this count is the whole library's.
    const auto programmes = VEXA_TRY(app_result(data::query_int64(read, "SELECT COUNT(*) FROM epg_programs")));
    OrderedJson counts = OrderedJson::object();
    counts["channels"] = items.live;
    counts["vod"] = items.vod;
    counts["series"] = items.series;
    counts["programs"] = programmes;
    return counts;
}

CommandResult<Json> playlist_import_file(Call& call)
{
    const auto path = VEXA_TRY(read_arg<std::string>(call, "path"));
    // A large file takes a while to copy: the copy waits on the blocking pool, not on the
    // bridge thread, which would hold up every other call.
    auto outcome = commands::run_blocking([path] { return data::copy_playlist_file(path); });
    // The outer layer fails when the job could not be carried out; the inner one, tested next,
    // holds the copy's own error text.
    if (!outcome)
        return std::unexpected(Json(outcome.error().description));
    auto& copied = *outcome;
    if (!copied)
        return std::unexpected(Json(copied.error()));
    // A path is bytes; what is not UTF-8 becomes U+FFFD rather than failing the answer.
    return Json::parse(Json(*copied).dump(-1, ' ', false, Json::error_handler_t::replace));
}

CommandResult<JsonText> xtream_test(Call& call)
{
    const auto server = VEXA_TRY(read_arg<std::string>(call, "server"));
    const auto username = VEXA_TRY(read_arg<std::string>(call, "username"));
    const auto password = VEXA_TRY(read_arg<std::string>(call, "password"));
    // The typed server goes through ensure_http_scheme before any request is built from it. The
    // job below borrows these credentials by reference, which works because run_blocking gives its
    // result back before this function returns.
    const XtreamCreds creds { data::ensure_http_scheme(server), username, password };
    auto outcome = commands::run_blocking([&creds]() -> Result<std::string, std::string> {
        auto reply = xtream_authenticate(creds);
        if (!reply)
            return std::unexpected(xtream_error_text(reply.error()));
        // A reply can arrive and still say no. A rejected login is told apart first and gets its
        // own fixed text; only then is the state of the account looked at.
        if (login_rejected(*reply))
            return std::unexpected(std::string(AUTH_FAILED_TEXT));
        // A reply without user details is checked as a default UserInfo, so the check needs no
        // case for a missing one.
        if (auto served = check_account_status(reply->user_info.value_or(UserInfo {})); !served)
            return std::unexpected(xtream_error_text(served.error()));
        // Both members are always written, with null for a part the reply lacks: a login without
        // server details ends in "server_info":null}. The two writers must therefore return
        // complete JSON values, since their text is joined in as it is.
        return "{\"user_info\":" + (reply->user_info ? write_user_info_json(*reply->user_info) : "null")
            + ",\"server_info\":"
            + (reply->server_info ? write_server_info_json(*reply->server_info) : "null") + "}";
    });
    if (!outcome)
        return std::unexpected(Json(outcome.error().description));
    if (!*outcome)
        return std::unexpected(Json(outcome->error()));
    return JsonText { std::move(**outcome) };
}

// The series row and its playlist's access, read on a connection closed before any request.
struct SeriesAccess {
    data::Series row;
    // Empty for a playlist that is not of the Xtream kind; series_detail then cannot ask a
    // provider and has only the stored episodes to offer.
    std::optional<XtreamCreds> access;
};

// The answer of series_detail, written as text: the address map holds one member per episode
// id, and a map kept in insertion order by searching it would cost the square of the episodes.
// A repeated id keeps its first place and takes the later address.
CommandResult<JsonText> series_detail_answer(const data::Series& row, std::string info_text,
    const data::SeriesInfo& info, const XtreamCreds* access, const std::optional<std::string>& episodes_error)
{
    std::string out = "{\"series\":";
    try {
        // Strict handling throws on text that is not UTF-8, and the catch turns that into an error
        // answer. The ids and addresses further down are written lossily instead, so bad bytes
        // there do not fail the call.
        out += data::serialize_series_row(row).dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(Json(e.what()));
    }
    out += ",\"info\":";
    // Joined in without escaping or checking, so it must already be one complete JSON value.
    out += info_text;
    info_text = std::string(); // a long series' text is let go before its addresses are built
    // The ids here and in the map are views into info, which must stay alive and unchanged until
    // the text is written.
    std::vector<std::pair<std::string_view, std::string>> urls;
    std::unordered_map<std::string_view, std::size_t> place_of_id;
    for (const auto& [season, episodes] : info.episodes)
        for (const data::Episode& episode : episodes) {
            std::string address = episode_address(episode, access);
            // The map gives each id its index in urls. For ids 7, 9, 7 the first two take places 0
            // and 1; the third finds place 0 and replaces the address there, leaving two members
            // in the order 7, 9.
            const auto [at, added] = place_of_id.try_emplace(episode.id, urls.size());
            if (added)
                urls.emplace_back(episode.id, std::move(address));
            else
                urls[at->second].second = std::move(address);
        }
    out += ",\"urls\":{";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i > 0)
            out += ',';
        util::append_json_string_lossy(out, urls[i].first);
        out += ':';
        util::append_json_string_lossy(out, urls[i].second);
    }
    out += "},\"episodesError\":";
    if (episodes_error)
        util::append_json_string_lossy(out, *episodes_error);
    else
        out += "null";
    out += '}';
    return JsonText { std::move(out) };
}

CommandResult<JsonText> series_detail(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    const auto refresh = VEXA_TRY(read_arg<bool>(call, "refresh"));
    SeriesAccess found;
    {
        auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
        auto row = VEXA_TRY(app_result(data::load_series_row(read, id)));
        if (!row)
            return std::unexpected(Json("no such series"));
        found.row = std::move(*row);
        const auto playlist = VEXA_TRY(app_result(data::get_playlist(read, found.row.playlist_id)));
        if (!playlist)
            return std::unexpected(Json("no such playlist"));
        // Only this kind needs credentials. If they cannot be made from the playlist the call
        // fails here, even when episodes are already stored.
        if (playlist->kind == data::PlaylistKind::Xtream) {
            auto creds = xtream_creds_of(*playlist);
            if (!creds)
                return std::unexpected(Json(creds.error()));
            found.access = std::move(*creds);
        }
    }
    std::optional<data::SeriesInfo> stored;
    // Asking for a refresh skips the stored text altogether, so a failed fetch afterwards does not
    // fall back to it.
    if (!refresh && found.row.raw_episodes_json) {
        stored = data::read_series_info(*found.row.raw_episodes_json);
        // A stored record without a single season is as good as none.
        if (stored && stored->episodes.empty())
            stored.reset();
    }
    data::SeriesInfo info;
    std::optional<std::string> info_text; // the stored text when this call stores one
    std::optional<std::string> episodes_error;
    // Three sources in order: usable stored episodes, then the provider, then nothing but a
    // message. The last two can leave info empty, and the series row is still answered.
    if (stored) {
        info = std::move(*stored);
    } else if (found.access) {
        auto fetched
            = commands::run_blocking([&] { return fetch_series_info(*found.access, found.row.series_id); });
        if (!fetched)
            return std::unexpected(Json(fetched.error().description));
        // A provider failure does not fail the command: its text travels in episodesError beside
        // the series row. Only a job that could not run, handled above, is an error of the call.
        if (!*fetched) {
            episodes_error = xtream_error_text(fetched->error());
        } else {
            info = std::move(**fetched);
            // Counts episodes across seasons: two seasons of 10 and 8 give 18, the number stored
            // along with the text.
            std::int64_t count = 0;
            for (const auto& [season, episodes] : info.episodes)
                count += static_cast<std::int64_t>(episodes.size());
            // An answer without episodes is not stored, so it cannot overwrite episodes saved
            // earlier.
            if (count > 0) {
                info_text = data::write_series_info(info);
                // The writer is locked only for this store, after the request has finished, so a
                // slow provider does not block other writers. A failed store ends the call with
                // its error.
                VEXA_TRY(app_result(st->writer->with_lock([&](data::Connection& db) {
                    return data::store_series_episodes(db, id, *info_text, count);
                })));
            }
        }
    } else {
        episodes_error = "No episode information available";
    }

    // Null when there are no credentials; episode_address is given that null and has to cope with
    // it.
    const XtreamCreds* access = found.access ? &*found.access : nullptr;
    // Text already written for the store is reused, so a long series is not serialized twice;
    // otherwise it is written from info here.
    return series_detail_answer(found.row, info_text ? std::move(*info_text) : data::write_series_info(info),
        info, access, episodes_error);
}

CommandResult<OrderedJson> vod_info(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    // Declared outside the block because the request needs them after the row, the playlist and
    // the connection are gone.
    std::string stream_id;
    XtreamCreds access;
    {
        auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
        const auto row = VEXA_TRY(app_result(data::load_vod_row(read, id)));
        if (!row)
            return std::unexpected(Json("no such movie"));
        const auto playlist = VEXA_TRY(app_result(data::get_playlist(read, row->playlist_id)));
        if (!playlist)
            return std::unexpected(Json("no such playlist"));
        // Another kind of playlist has no provider to ask, so the answer is null, the same as when
        // the provider's request fails.
        if (playlist->kind != data::PlaylistKind::Xtream)
            return OrderedJson(nullptr);
        auto creds = xtream_creds_of(*playlist);
        if (!creds)
            return std::unexpected(Json(creds.error()));
        access = std::move(*creds);
        stream_id = row->stream_id;
    }
    auto fetched = commands::run_blocking([&] { return fetch_vod_info(access, stream_id); });
    if (!fetched)
        return std::unexpected(Json(fetched.error().description));
    // The page shows what the library holds when the provider cannot say more.
    if (!*fetched)
        return OrderedJson(nullptr);
    return vod_info_json(**fetched);
}

CommandResult<bool> sync_start_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto runner = VEXA_TRY(commands::fetch_state<SyncRunner>(call, "runner"));
    const auto playlist_id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "playlistId"));
    std::optional<data::Playlist> playlist;
    {
        // The connection lives only in this block and is closed before the runner starts.
        auto read = open_read_connection(*st);
        if (!read)
            return std::unexpected(commands::app_error_to_ipc(read.error()));
        auto found = data::get_playlist(read->connection(), playlist_id);
        if (!found)
            return std::unexpected(commands::app_error_to_ipc(found.error()));
        playlist = std::move(*found);
    }
    if (!playlist)
        return std::unexpected(commands::app_error_to_ipc(data::AppError::message("no such playlist")));
    // Without a state registry in the call, the services stay default-constructed and the load is
    // still started.
    SyncServices services;
    if (call.context.states != nullptr)
        services = sync_services_from(*call.context.states);
    // Playlist and services are moved into the runner, so the load keeps nothing that belongs to
    // this call. The runner's own yes or no is the answer.
    return runner->start(std::move(*playlist), std::move(services));
}

CommandResult<nlohmann::ordered_json> sync_state_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    // Copied under the lock and serialized after it is released, so a load reporting its progress
    // waits only for the copy.
    const data::SyncState last
        = st->load->last_status.with_lock([](const data::SyncState& state) { return state; });
    return serialize_sync_state(last);
}

CommandResult<void> sync_cancel_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    // Raises the flag and answers at once, without waiting for a load to stop. The earlier value
    // is dropped, so cancelling twice does the same as once.
    st->load->cancel->exchange(true);
    return {};
}

CommandResult<void> sync_check_due_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    // With no sender in place the command does nothing and still succeeds. The lock keeps the
    // sender from being swapped while it is used.
    st->load->wake_sender.with_lock([](const std::shared_ptr<data::AutoRefreshChannel>& sender) {
        // A full channel already holds a wake-up, which is all a poke asks for.
        if (sender)
            (void)sender->try_send(data::AutoRefreshWake {});
    });
    return {};
}

// The names are what callers send, so renaming one breaks them. The Async entries are exactly the
// commands that can wait in run_blocking; one that starts to do so should change its mode here
// too.
constexpr commands::CommandEntry ENTRIES[] = {
    { "playlists_list", Mode::Sync, &answer_with<playlists_list> },
    { "playlist_get", Mode::Sync, &answer_with<playlist_get> },
    { "playlist_add", Mode::Sync, &answer_with<playlist_add> },
    { "playlist_update", Mode::Sync, &answer_with<playlist_update> },
    { "playlist_delete", Mode::Sync, &answer_with<playlist_delete> },
    { "playlist_counts", Mode::Sync, &answer_with<playlist_counts> },
    { "playlist_import_file", Mode::Async, &answer_with<playlist_import_file> },
    { "xtream_test", Mode::Async, &answer_with<xtream_test> },
    { "series_detail", Mode::Async, &answer_with<series_detail> },
    { "vod_info", Mode::Async, &answer_with<vod_info> },
    { "sync_start", commands::Mode::Sync, &commands::answer_with<sync_start_command> },
    { "sync_state", commands::Mode::Sync, &commands::answer_with<sync_state_command> },
    { "sync_cancel", commands::Mode::Sync, &commands::answer_with<sync_cancel_command> },
    { "sync_check_due", commands::Mode::Sync, &commands::answer_with<sync_check_due_command> },
};

} // namespace

// The span points at the constant table, which lasts as long as the program, so callers may keep
// it.
std::span<const commands::CommandEntry> playlist_commands()
{
    return ENTRIES;
}

} // namespace vexa::playlist
