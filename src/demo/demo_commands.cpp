/*
 * Runs the demo seeding as a command: it fetches the shared state, hands its writer to
 * ensure_demo_playlist, and answers the playlist's id or the failing step's error in its IPC form.
 */
#include "demo/demo_commands.h"

#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "demo/demo_catalog.h"
#include "util/expected.h"

namespace vexa::demo {
namespace {

using commands::Call;
using commands::CommandResult;

CommandResult<std::int64_t> demo_seed_command(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto id = ensure_demo_playlist(*st->writer);
    if (!id)
        return std::unexpected(commands::app_error_to_ipc(id.error()));
    return *id;
}

// Static storage, so the span given out below stays valid for the whole run.
constexpr commands::CommandEntry ENTRIES[] = {
    { "demo_seed", commands::Mode::Sync, &commands::answer_with<demo_seed_command> },
};

} // namespace

std::span<const commands::CommandEntry> demo_commands()
{
    return ENTRIES;
}

} // namespace vexa::demo
