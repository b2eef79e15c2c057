/*
 * Connects three page commands to the search for alternative sources. Each handler reads its state
 * and arguments first, then hands run_backup_body a closure that calls the matching blocking
 * function and turns its result into JSON. The blocking functions open their own read connection
 * and use no JSON, so they can be called without the command layer. Errors travel up as strings
 * and become JSON only at the edge.
 */
#include "backup/backup_commands.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "backup/backup_error.h"
#include "backup/channel_index.h"
#include "backup/channel_sources.h"
#include "backup/elapsed_text.h"
#include "backup/vod_sources.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "data/read_connection.h"
#include "diagnostics/log.h"

namespace vexa::backup {
namespace {

using commands::Call;
using commands::CommandEntry;
using commands::CommandResult;
using commands::Json;
using commands::Mode;
using commands::OrderedJson;

// Turns a failure to open into text, so that callers can pass it on through their own string-error
// results.
Result<data::ReadConnection, std::string> open_read(const data::AppState& st)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(data::app_error_text(read.error()));
    return std::move(*read);
}

// The body runs on the blocking pool; its failure, or its abnormal end, rejects the call with
// a plain text.
template <typename Body> CommandResult<OrderedJson> run_backup_body(Body&& body)
{
    // Two layers of result come back: the outer one fails when the run itself ends abnormally, the
    // inner one carries the body's own error. Both must be checked before the double dereference
    // at the end.
    auto outcome = commands::run_blocking(std::forward<Body>(body));
    if (!outcome)
        return std::unexpected(Json(outcome.error().description));
    if (!*outcome)
        return std::unexpected(Json(std::move(outcome->error())));
    return std::move(**outcome);
}

CommandResult<OrderedJson> backup_sources(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto kind = VEXA_TRY(commands::read_arg<std::string>(call, "kind"));
    const auto id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "id"));
    auto exclude = VEXA_TRY(commands::read_arg<std::vector<std::int64_t>>(call, "exclude"));
    // The closure owns its arguments by copy or move. Its return type is spelled out because an
    // early error return and the JSON value have different types and both must convert to it.
    return run_backup_body(
        [st, kind = std::move(kind), id, exclude = std::move(exclude)]() -> Result<OrderedJson, std::string> {
            return backup_sources_json(VEXA_TRY(backup_sources_blocking(*st, kind, id, exclude)));
        });
}

CommandResult<OrderedJson> backup_playlists(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    return run_backup_body([st]() -> Result<OrderedJson, std::string> {
        // Starts as an explicit array, so that no playlists give [] and not the null of a
        // default-constructed value.
        OrderedJson out = OrderedJson::array();
        for (const auto& playlist : VEXA_TRY(backup_playlists_blocking(*st)))
            out.push_back(backup_playlist_json(playlist));
        return out;
    });
}

CommandResult<OrderedJson> backup_warm(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto exclude = VEXA_TRY(commands::read_arg<std::vector<std::int64_t>>(call, "exclude"));
    return run_backup_body([st, exclude = std::move(exclude)]() -> Result<OrderedJson, std::string> {
        VEXA_TRY_VOID(backup_warm_blocking(*st, exclude));
        // Success carries no data; the page receives null.
        return OrderedJson(nullptr);
    });
}

constexpr CommandEntry ENTRIES[] = {
    { "backup_sources", Mode::Async, &commands::answer_with<backup_sources> },
    { "backup_playlists", Mode::Async, &commands::answer_with<backup_playlists> },
    { "backup_warm", Mode::Async, &commands::answer_with<backup_warm> },
};

} // namespace

std::span<const CommandEntry> backup_commands()
{
    // The table has static storage, so the span stays valid for the whole run.
    return ENTRIES;
}

Result<std::vector<BackupSource>, std::string> backup_sources_blocking(const data::AppState& st,
    const std::string& kind, std::int64_t id, const std::vector<std::int64_t>& exclude)
{
    // Taken before the connection is opened, so the logged time includes opening it. Failures
    // return early and skip the log line.
    const auto started = std::chrono::steady_clock::now();
    auto read = VEXA_TRY(open_read(st));
    std::vector<BackupSource> sources;
    // The kind is compared exactly, in lower case: "movie" and "series" share one finder and
    // differ only in the MetaKind, while "Movie" would be rejected as unknown.
    if (kind == "live")
        sources = VEXA_TRY(find_channel_sources(read, id, exclude));
    else if (kind == "movie")
        sources = VEXA_TRY(find_vod_sources(read, meta::MetaKind::Movie, id, exclude));
    else if (kind == "series")
        sources = VEXA_TRY(find_vod_sources(read, meta::MetaKind::Series, id, exclude));
    else
        return std::unexpected(fmt::format("unknown kind {}", kind));
    diagnostics::log_info(BACKUP_LOG_TARGET, "backup: {} {}: {} sources in {}", kind, id, sources.size(),
        elapsed_text(std::chrono::steady_clock::now() - started));
    return sources;
}

Result<std::vector<BackupPlaylist>, std::string> backup_playlists_blocking(const data::AppState& st)
{
    auto read = VEXA_TRY(open_read(st));
    return classify_playlist_health(read);
}

Result<void, std::string> backup_warm_blocking(
    const data::AppState& st, const std::vector<std::int64_t>& exclude)
{
    auto read = VEXA_TRY(open_read(st));
    // Playlists are handled one after another on a single connection. The first failure ends the
    // loop with its text, leaving later playlists unbuilt; the index returned for each is
    // discarded here.
    for (const auto& playlist : VEXA_TRY(usable_backup_playlists(read, exclude)))
        (void)VEXA_TRY(build_channel_index(read, playlist.first));
    return {};
}

} // namespace vexa::backup
