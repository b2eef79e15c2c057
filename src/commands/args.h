// What a handler takes from its call, in the order of its parameters: shared state by
// type, arguments by camelCase key, the calling window. Each gives the value or the exact
// rejection the page receives, so a handler reads with VEXA_TRY and stops at the first
// failure. Any thread (handlers and tasks alike).
#pragma once

#include "commands/call.h"
#include "commands/state_registry.h"
#include "util/expected.h"
#include "util/json_read.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vexa::commands {

// "invalid args `{key}` for command `{command}`: {reason}".
Json invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// "command {} missing required key {}".
std::string missing_key_reason(std::string_view command, std::string_view key);

// "command {} expected a value for key {} but the IPC call used a bytes payload".
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command".
Json state_not_managed(std::string_view parameter, std::string_view command);

// The value under the key, or nullptr when it is absent or the arguments are not an object.
const Json* find_arg(const Call& call, std::string_view key);

// Reads the argument under `key` as T (see json_read.h for the kinds). A std::optional<T>
// argument is nullopt when absent or null; every other kind must be present.
template <typename T> Result<T, Json> read_arg(const Call& call, std::string_view key)
{
    if (call.bytes_payload)
        return std::unexpected(invalid_args(call.name, key, bytes_payload_reason(call.name, key)));
    const Json* value = find_arg(call, key);
    if (value == nullptr) {
        if constexpr (util::IS_OPTIONAL<T>)
            return T();
        else
            return std::unexpected(invalid_args(call.name, key, missing_key_reason(call.name, key)));
    }
    auto read = util::read_json<T>(*value);
    if (!read)
        return std::unexpected(invalid_args(call.name, key, read.error()));
    return std::move(*read);
}

// The shared state of type T, registered at setup; `parameter` is the handler's name for it
// ("st", "reg", "h", ...), written into the failure text.
template <typename T>
Result<std::shared_ptr<T>, Json> fetch_state(const Call& call, std::string_view parameter)
{
    std::shared_ptr<T> state;
    if (call.context.states != nullptr)
        state = call.context.states->get<T>();
    if (!state)
        return std::unexpected(state_not_managed(parameter, call.name));
    return state;
}

// The label of the calling page's window; a call that did not come from a window's page
// (vexa-dev, the development server) is rejected.
Result<std::string, Json> fetch_window(const Call& call);

} // namespace vexa::commands
