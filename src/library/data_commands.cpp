/*
 * Answers two requests about stored personal data, one that counts it and one that clears it. Each
 * takes its arguments and shared state from the call, hands them to the data-clearing functions
 * and converts a failure into the error form of the command layer. An argument that cannot be read
 * ends the command early.
 */
#include "library/data_commands.h"

#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "library/data_clearing.h"
#include "sync/sync_handle.h"
#include "util/expected.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::library {

using namespace data;
namespace {

using commands::Call;
using commands::CommandResult;

CommandResult<nlohmann::ordered_json> data_counts_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<AppState>(call, "st"));
    auto playlist_id = VEXA_TRY(commands::read_arg<std::optional<std::int64_t>>(call, "playlistId"));
    // A connection that cannot be opened fails the command, whereas a single count that fails
    // inside data_counts only shows as 0.
    auto read = open_read_connection(*st);
    if (!read)
        return std::unexpected(commands::app_error_to_ipc(read.error()));
    return serialize_data_counts(data_counts(read->connection(), playlist_id));
}

CommandResult<std::int64_t> data_clear_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<AppState>(call, "st"));
    auto what = VEXA_TRY(commands::read_arg<std::string>(call, "what"));
    auto playlist_id = VEXA_TRY(commands::read_arg<std::optional<std::int64_t>>(call, "playlistId"));
    auto sync = VEXA_TRY(commands::fetch_state<sync::SyncHandle>(call, "sync"));
    // Runs after all four reads above, so a malformed call returns before anything is deleted.
    auto cleared = clear_data(*st, *sync, what, playlist_id);
    if (!cleared)
        return std::unexpected(commands::app_error_to_ipc(cleared.error()));
    return *cleared;
}

// Only data_clear can wait for the writer lock; data_counts works on a read connection.
constexpr commands::CommandEntry ENTRIES[] = {
    { "data_counts", commands::Mode::Sync, &commands::answer_with<data_counts_command> },
    { "data_clear", commands::Mode::Async, &commands::answer_with<data_clear_command> },
};

} // namespace

std::span<const commands::CommandEntry> data_commands()
{
    return ENTRIES;
}

} // namespace vexa::library
