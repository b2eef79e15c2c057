#include "playlist/playlist_commands.h"

#include <cstdint>

#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "data/playlist_store.h"
#include "playlist/sync_run.h"
#include "playlist/sync_services.h"
#include "playlist/sync_state_events.h"
#include "util/expected.h"

namespace vexa::playlist {
namespace {

using commands::Call;
using commands::CommandResult;

CommandResult<bool> sync_start_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto runner = VEXA_TRY(commands::fetch_state<SyncRunner>(call, "runner"));
    const auto playlist_id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "playlistId"));
    std::optional<data::Playlist> playlist;
    {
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
    SyncServices services;
    if (call.context.states != nullptr)
        services = sync_services_from(*call.context.states);
    return runner->start(std::move(*playlist), std::move(services));
}

CommandResult<nlohmann::ordered_json> sync_state_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const data::SyncState last
        = st->load->last_status.with_lock([](const data::SyncState& state) { return state; });
    return serialize_sync_state(last);
}

CommandResult<void> sync_cancel_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    st->load->cancel->exchange(true);
    return {};
}

CommandResult<void> sync_check_due_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    st->load->wake_sender.with_lock([](const std::shared_ptr<data::AutoRefreshChannel>& sender) {
        // A full channel already holds a wake-up, which is all a poke asks for.
        if (sender)
            (void)sender->try_send(data::AutoRefreshWake {});
    });
    return {};
}

constexpr commands::CommandEntry ENTRIES[] = {
    { "sync_start", commands::Mode::Sync, &commands::answer_with<sync_start_command> },
    { "sync_state", commands::Mode::Sync, &commands::answer_with<sync_state_command> },
    { "sync_cancel", commands::Mode::Sync, &commands::answer_with<sync_cancel_command> },
    { "sync_check_due", commands::Mode::Sync, &commands::answer_with<sync_check_due_command> },
};

} // namespace

std::span<const commands::CommandEntry> playlist_commands()
{
    return ENTRIES;
}

} // namespace vexa::playlist
