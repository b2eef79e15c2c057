#include "recording/recording_commands.h"

#include <type_traits>

#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "diagnostics/redact.h"
#include "recording/recorder.h"
#include "recording/recording_store.h"
#include "recording/recordings.h"

namespace vexa::recording {
namespace {

using commands::Call;
using commands::CommandEntry;
using commands::CommandResult;
using commands::fetch_state;
using commands::Json;
using commands::Mode;
using commands::OrderedJson;
using commands::read_arg;

// A store failure as the page receives it; a database message may quote an address.
template <typename T> CommandResult<T> shown(Result<T, data::AppError>&& result)
{
    if (!result)
        return std::unexpected(Json(diagnostics::redact_secrets(data::app_error_text(result.error()))));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

CommandResult<OrderedJson> recordings_list(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto rows = VEXA_TRY(shown(list_recordings(*recorder->db)));
    OrderedJson out = OrderedJson::array();
    for (const auto& row : rows)
        out.push_back(recording_json(row));
    return out;
}

CommandResult<std::int64_t> recording_add(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto rec = VEXA_TRY(read_arg<NewRecording>(call, "rec"));
    return shown(insert_recording(*recorder, rec));
}

CommandResult<void> recording_stop(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    stop_recording(*recorder, id);
    return {};
}

CommandResult<void> recording_delete(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto delete_file = VEXA_TRY(read_arg<bool>(call, "deleteFile"));
    auto outcome
        = commands::run_blocking([&] { return recording_delete_blocking(*recorder, id, delete_file); });
    if (!outcome)
        return std::unexpected(Json(diagnostics::redact_secrets(outcome.error().description)));
    return shown(std::move(*outcome));
}

constexpr CommandEntry ENTRIES[] = {
    { "recordings_list", Mode::Sync, &commands::answer_with<recordings_list> },
    { "recording_add", Mode::Sync, &commands::answer_with<recording_add> },
    { "recording_stop", Mode::Sync, &commands::answer_with<recording_stop> },
    { "recording_delete", Mode::Async, &commands::answer_with<recording_delete> },
};

} // namespace

std::span<const CommandEntry> recording_commands()
{
    return ENTRIES;
}

} // namespace vexa::recording
