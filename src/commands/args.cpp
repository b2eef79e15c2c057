/*
 * Words the rejections for arguments, state and window, and looks arguments up in the call. The
 * two reason texts are only inner parts that read_arg passes to invalid_args, while the state and
 * window rejections are complete in themselves.
 */
#include "commands/args.h"
#include "util/expected.h"

#include <fmt/format.h>

namespace vexa::commands {

Json invalid_args(std::string_view command, std::string_view key, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key)
{
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key)
{
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

Json state_not_managed(std::string_view parameter, std::string_view command)
{
    return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before "
                       "using this command",
        parameter, command);
}

const Json* find_arg(const Call& call, std::string_view key)
{
    // Arguments that are an array or null count as having no keys, so an optional argument reads
    // as nullopt.
    if (!call.args.is_object())
        return nullptr;
    auto it = call.args.find(key);
    // The pointer leads into call.args and is valid only as long as that is unchanged. A key
    // holding null gives a pointer to null, not nullptr.
    return it == call.args.end() ? nullptr : &*it;
}

Result<std::string, Json> fetch_window(const Call& call)
{
    if (call.context.window_label.empty())
        return std::unexpected(Json(fmt::format("command {} needs the window of the calling page, "
                                                "and this call came from no window",
            call.name)));
    return call.context.window_label;
}

} // namespace vexa::commands
