#include "player/player_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/args.h"
#include "commands/event_sink.h"
#include "commands/respond.h"
#include "player/player_create.h"
#include "player/player_load.h"
#include "player/player_registry.h"
#include "player/player_view.h"
#include "util/expected.h"

namespace vexa::player {

namespace {

using commands::Call;
using commands::CommandResult;
using commands::fetch_state;
using commands::Json;
using commands::read_arg;

template <typename T> CommandResult<T> answer_of(Result<T, PlayerError>&& result)
{
    if (!result)
        return std::unexpected(Json(result.error().text()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

// The sink the player's threads keep: the application's shared one, or the call's own.
std::shared_ptr<commands::EventSink> event_sink_of(const Call& call)
{
    if (call.context.states) {
        if (auto shared = call.context.states->get<commands::EventSink>())
            return shared;
    }
    return std::shared_ptr<commands::EventSink>(std::shared_ptr<void>(), call.context.events);
}

CommandResult<nlohmann::ordered_json> player_info_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    return player_info(*registry);
}

CommandResult<std::uint32_t> player_create_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    auto bounds = VEXA_TRY(read_arg<Bounds>(call, "bounds"));
    return answer_of(create_player(*registry, event_sink_of(call), call.context.window_label, bounds));
}

CommandResult<void> player_destroy_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    auto id = VEXA_TRY(read_arg<std::uint32_t>(call, "id"));
    return answer_of(player_destroy(*registry, id));
}

// {"load": number}: the page keeps to the events of the load it asked for last.
CommandResult<nlohmann::ordered_json> player_load_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    auto id = VEXA_TRY(read_arg<std::uint32_t>(call, "id"));
    auto url = VEXA_TRY(read_arg<std::string>(call, "url"));
    auto options = VEXA_TRY(read_arg<std::optional<LoadOptions>>(call, "options"));
    const auto load = VEXA_TRY(answer_of(player_load(*registry, id, url, options.value_or(LoadOptions {}))));
    return nlohmann::ordered_json { { "load", load } };
}

CommandResult<void> player_command_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    auto id = VEXA_TRY(read_arg<std::uint32_t>(call, "id"));
    auto args = VEXA_TRY(read_arg<std::vector<std::string>>(call, "args"));
    return answer_of(player_command(*registry, id, args));
}

CommandResult<void> player_set_bounds_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    auto id = VEXA_TRY(read_arg<std::uint32_t>(call, "id"));
    BoundsRequest request;
    request.bounds = VEXA_TRY(read_arg<Bounds>(call, "bounds"));
    request.exact = VEXA_TRY(read_arg<std::optional<bool>>(call, "exact")).value_or(false);
    request.radius = VEXA_TRY(read_arg<std::optional<double>>(call, "radius"));
    return answer_of(player_set_bounds(*registry, id, call.context.window_label, request));
}

CommandResult<void> player_set_visible_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    auto id = VEXA_TRY(read_arg<std::uint32_t>(call, "id"));
    auto visible = VEXA_TRY(read_arg<bool>(call, "visible"));
    return answer_of(player_set_visible(*registry, id, visible));
}

CommandResult<Json> player_get_property_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    auto id = VEXA_TRY(read_arg<std::uint32_t>(call, "id"));
    auto name = VEXA_TRY(read_arg<std::string>(call, "name"));
    return answer_of(player_get_property(*registry, id, name));
}

CommandResult<void> player_set_property_command(Call& call)
{
    auto registry = VEXA_TRY(fetch_state<PlayerRegistry>(call, "reg"));
    auto id = VEXA_TRY(read_arg<std::uint32_t>(call, "id"));
    auto name = VEXA_TRY(read_arg<std::string>(call, "name"));
    auto value = VEXA_TRY(read_arg<Json>(call, "value"));
    return answer_of(player_set_property(*registry, id, name, value));
}

// One lane per player id: what the page sends to a player takes effect in the order it was
// sent. An id that is not a player id gets no lane; reading it rejects the call.
std::string player_lane(const Call& call)
{
    auto id = call.args.find("id");
    if (id == call.args.end() || !id->is_number_unsigned())
        return {};
    return fmt::format("player {}", id->get<std::uint64_t>());
}

using commands::answer_with;
using commands::Mode;

// Placement and visibility run in call order on the bridge thread, so that the last
// rectangle the page sent is the one that stays. Loads, commands and properties wait on
// libmpv and run on the async pool, each player's in the order the page sent them, so the
// page need not wait for a property's answer before the load that depends on it.
constexpr commands::CommandEntry ENTRIES[] = {
    { "player_info", Mode::Sync, &answer_with<player_info_command> },
    { "player_create", Mode::Async, &answer_with<player_create_command> },
    { "player_destroy", Mode::Async, &answer_with<player_destroy_command> },
    { "player_load", Mode::Ordered, &answer_with<player_load_command>, &player_lane },
    { "player_command", Mode::Ordered, &answer_with<player_command_command>, &player_lane },
    { "player_set_bounds", Mode::Sync, &answer_with<player_set_bounds_command> },
    { "player_set_visible", Mode::Sync, &answer_with<player_set_visible_command> },
    { "player_get_property", Mode::Ordered, &answer_with<player_get_property_command>, &player_lane },
    { "player_set_property", Mode::Ordered, &answer_with<player_set_property_command>, &player_lane },
};

} // namespace

std::span<const commands::CommandEntry> player_commands()
{
    return ENTRIES;
}

} // namespace vexa::player
