#include "guide/guide_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "commands/app_result.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "guide/programme_queries.h"
#include "util/expected.h"
#include "util/unix_time.h"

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

constexpr CommandEntry ENTRIES[] = {
    { "epg_coverage", Mode::Sync, &commands::answer_with<epg_coverage> },
    { "epg_now_next", Mode::Sync, &commands::answer_with<epg_now_next> },
    { "epg_range", Mode::Sync, &commands::answer_with<epg_range> },
    { "epg_for_channel", Mode::Sync, &commands::answer_with<epg_for_channel> },
};

} // namespace

std::span<const CommandEntry> guide_commands()
{
    return ENTRIES;
}

} // namespace vexa::guide
