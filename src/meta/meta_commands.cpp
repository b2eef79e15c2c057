#include "meta/meta_commands.h"

#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "data/app_state.h"
#include "meta/genre_lists.h"
#include "meta/meta_frame.h"
#include "meta/meta_services.h"
#include "util/expected.h"

namespace vexa::meta {
namespace {

using commands::Call;
using commands::CommandEntry;
using commands::CommandResult;
using commands::Mode;

// The asynchronous frame: the body runs on the blocking pool; a body that fails instead of
// returning rejects with "internal", a MetaError with its {code, message}.
template <typename Body> CommandResult<OrderedJson> run_meta_body(Body&& body)
{
    auto outcome = commands::run_blocking(std::forward<Body>(body));
    if (!outcome)
        return std::unexpected(serialize_meta_error(meta_error("internal", outcome.error().description)));
    if (!*outcome)
        return std::unexpected(serialize_meta_error(outcome->error()));
    return std::move(**outcome);
}

CommandResult<OrderedJson> meta_genres(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto config = VEXA_TRY(read_meta_config_arg(call));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    return run_meta_body([st, config = std::move(config), kind]() -> Result<OrderedJson, MetaError> {
        const MetaContext context { *st, load_meta_services(*st) };
        return genre_list_json(VEXA_TRY(meta_genres_blocking(context, config, kind)));
    });
}

constexpr CommandEntry ENTRIES[] = {
    { "meta_genres", Mode::Async, &commands::answer_with<meta_genres> },
};

} // namespace

std::span<const CommandEntry> meta_commands()
{
    return ENTRIES;
}

} // namespace vexa::meta
