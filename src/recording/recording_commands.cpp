/*
 * Answers the page's commands for recordings and downloads. The table at the end ties each command
 * name to a function; that function fetches the shared Recorder, reads its arguments and hands the
 * work to the recording, download or store code. VEXA_TRY leaves a command at the first failure,
 * so nothing is changed unless the state and all the arguments were read. Store failures pass
 * through shown, or through shown_blocking when the work ran on the blocking pool, and both redact
 * the text before it reaches the page.
 */
#include "recording/recording_commands.h"

#include <type_traits>

#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "diagnostics/redact.h"
#include "recording/downloads.h"
#include "recording/recorder.h"
#include "recording/recording_store.h"
#include "recording/recordings.h"
#include "util/system_opener.h"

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
    // With T = void there is no value to move out, so the choice must be made at compile time; an
    // ordinary if would not compile for that case.
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

// A failure of the blocking pool's task, or of the store.
template <typename T>
CommandResult<T> shown_blocking(Result<Result<T, data::AppError>, commands::TaskFailure>&& outcome)
{
    // The outer result tells whether the task ran, the inner one whether its work succeeded. The
    // outer must be checked first, since there is no inner result to open when the task itself
    // failed.
    if (!outcome)
        return std::unexpected(Json(diagnostics::redact_secrets(outcome.error().description)));
    return shown(std::move(*outcome));
}

CommandResult<OrderedJson> recordings_list(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto rows = VEXA_TRY(shown(list_recordings(*recorder->db)));
    // Started as an array explicitly: a default-made JSON value is null, and an empty table has to
    // reach the page as [].
    OrderedJson out = OrderedJson::array();
    for (const auto& row : rows)
        out.push_back(recording_json(row));
    return out;
}

CommandResult<std::int64_t> recording_add(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    // This "rec" is the page's argument, while the "rec" one line up goes with the state lookup,
    // which the other commands make with the same word.
    auto rec = VEXA_TRY(read_arg<NewRecording>(call, "rec"));
    return shown(insert_recording(*recorder, rec));
}

CommandResult<void> recording_stop(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    // Nothing comes back from this call to report, so once the arguments are read the command
    // answers success.
    stop_recording(*recorder, id);
    return {};
}

CommandResult<void> recording_delete(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto delete_file = VEXA_TRY(read_arg<bool>(call, "deleteFile"));
    // The lambda borrows recorder, id and delete_file from this frame, so they must stay alive
    // until the task is done. Keep the call and its use of the result in one statement.
    return shown_blocking(
        commands::run_blocking([&] { return recording_delete_blocking(*recorder, id, delete_file); }));
}

CommandResult<OrderedJson> downloads_list(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto rows = VEXA_TRY(shown(list_downloads(*recorder->db)));
    OrderedJson out = OrderedJson::array();
    for (const auto& row : rows)
        out.push_back(download_json(row));
    return out;
}

CommandResult<std::int64_t> download_add(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto download = VEXA_TRY(read_arg<NewDownload>(call, "download"));
    return shown(queue_download(*recorder, download));
}

CommandResult<void> download_pause(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    // The argument is read inside the call expression: a bad id returns from the command before
    // pause_download is entered.
    pause_download(*recorder, VEXA_TRY(read_arg<std::int64_t>(call, "id")));
    return {};
}

CommandResult<void> download_resume(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    resume_download(*recorder, VEXA_TRY(read_arg<std::int64_t>(call, "id")));
    return {};
}

CommandResult<void> download_delete(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto delete_file = VEXA_TRY(read_arg<bool>(call, "deleteFile"));
    return shown_blocking<void>(
        commands::run_blocking([&] { return delete_download(*recorder, id, delete_file); }));
}

CommandResult<void> downloads_delete(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto ids = VEXA_TRY(read_arg<std::vector<std::int64_t>>(call, "ids"));
    auto delete_files = VEXA_TRY(read_arg<bool>(call, "deleteFiles"));
    // The return type is spelled out because the body returns both an error from the macro and an
    // empty success, from which no common type can be deduced.
    return shown_blocking<void>(commands::run_blocking([&]() -> Result<void, data::AppError> {
        // Stops at the first failure and keeps what was done before it. With ids 4, 7, 9 and a
        // failure at 7, download 4 is already deleted, 9 is untouched, and the page gets the error
        // of 7.
        for (auto id : ids)
            VEXA_TRY_VOID(delete_download(*recorder, id, delete_files));
        return {};
    }));
}

CommandResult<Json> download_local_file(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto kind = VEXA_TRY(read_arg<std::string>(call, "kind"));
    auto ref_id = VEXA_TRY(read_arg<std::int64_t>(call, "refId"));
    auto episode_id = VEXA_TRY(read_arg<std::optional<std::string>>(call, "episodeId"));
    auto path = completed_download_path(*recorder, kind, ref_id, episode_id);
    // No path is an ordinary answer and not an error: the page receives null and has to test for
    // it.
    return path ? Json(*path) : Json(nullptr);
}

CommandResult<void> downloads_pause_all(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    pause_all_downloads(*recorder);
    return {};
}

CommandResult<void> downloads_resume_all(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    resume_all_downloads(*recorder);
    return {};
}

CommandResult<void> media_open_folder(Call& call)
{
    auto recorder = VEXA_TRY(fetch_state<Recorder>(call, "rec"));
    auto opened = util::open_folder(folder_to_open(*recorder));
    if (!opened)
        return std::unexpected(Json(opened.error()));
    return {};
}

// The names are the contract with the page, so renaming one breaks its callers. The three
// deletions are the Async entries, and they are also the ones that go through run_blocking; a new
// command that does so belongs with them.
constexpr CommandEntry ENTRIES[] = {
    { "recordings_list", Mode::Sync, &commands::answer_with<recordings_list> },
    { "recording_add", Mode::Sync, &commands::answer_with<recording_add> },
    { "recording_stop", Mode::Sync, &commands::answer_with<recording_stop> },
    { "recording_delete", Mode::Async, &commands::answer_with<recording_delete> },
    { "downloads_list", Mode::Sync, &commands::answer_with<downloads_list> },
    { "download_add", Mode::Sync, &commands::answer_with<download_add> },
    { "download_pause", Mode::Sync, &commands::answer_with<download_pause> },
    { "download_resume", Mode::Sync, &commands::answer_with<download_resume> },
    { "download_delete", Mode::Async, &commands::answer_with<download_delete> },
    { "downloads_delete", Mode::Async, &commands::answer_with<downloads_delete> },
    { "download_local_file", Mode::Sync, &commands::answer_with<download_local_file> },
    { "downloads_pause_all", Mode::Sync, &commands::answer_with<downloads_pause_all> },
    { "downloads_resume_all", Mode::Sync, &commands::answer_with<downloads_resume_all> },
    { "media_open_folder", Mode::Sync, &commands::answer_with<media_open_folder> },
};

} // namespace

// The span points at a constant array with static storage, so callers may keep it for the life of
// the program.
std::span<const CommandEntry> recording_commands()
{
    return ENTRIES;
}

} // namespace vexa::recording
