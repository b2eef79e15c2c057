/*
 * Parses in one pass with a callback that records the outermost keys and drops nothing; the
 * verdict comes after the parse, and broken text is reported ahead of a repeat.
 */
#include "util/json_repeated_fields.h"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

namespace vexa::util {

Result<nlohmann::json, std::string> parse_refusing_repeated_fields(
    std::string_view json_text, std::span<const std::string_view> fields)
{
    using Json = nlohmann::json;
    std::set<std::string> seen;
    std::optional<std::string> repeated;
    auto note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Keys of the outermost object arrive at depth 1; those of nested objects, or of objects
        // inside an outer array, come deeper and are not compared.
        if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!seen.insert(key).second && !repeated
                && std::find(fields.begin(), fields.end(), key) != fields.end())
                repeated = key;
        }
        return true;
    };
    Json value = Json::parse(json_text, note_keys, false);
    if (value.is_discarded())
        return std::unexpected(std::string("expected a JSON value"));
    if (repeated)
        return std::unexpected(fmt::format("duplicate field `{}`", *repeated));
    return value;
}

} // namespace vexa::util
