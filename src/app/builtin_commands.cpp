/*
 * Answers a built-in command by comparing its key with fixed strings, one after the other. The
 * name, version and identifier come from constants and path joining works on the arguments alone,
 * so the listener counter is the only state kept between calls.
 */
#include "app/builtin_commands.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/app_config.h"
#include "util/expected.h"

namespace vexa::app {
namespace {

using Json = nlohmann::json;

// Atomic, so concurrent listens get distinct ids: the first gets 1, the next 2. Unlisten leaves it
// alone, so no id is handed out again.
std::atomic<std::uint64_t> s_next_listener_id { 1 };

// Joins like the platform's path join: an absolute piece starts over.
Result<Json, Json> join_paths(std::string_view key, const Json& args)
{
    const auto paths = args.is_object() ? args.find("paths") : args.end();
    bool valid = args.is_object() && paths != args.end() && paths->is_array();
    for (std::size_t i = 0; valid && i < paths->size(); ++i)
        valid = (*paths)[i].is_string();
    if (!valid)
        return std::unexpected(Json(fmt::format("invalid args `paths` for command `{}`", key)));
    std::filesystem::path joined;
    // The pieces "/a", "b", "/c", "d" give "/c/d"; an empty array gives an empty string.
    for (const auto& piece : *paths)
        joined /= piece.get<std::string>();
    return Json(joined.string());
}

} // namespace

std::optional<Result<Json, Json>> answer_windowless_builtin(std::string_view key, const Json& args)
{
    if (key == "plugin:app|version")
        return Json(std::string(APP_VERSION));
    if (key == "plugin:app|name")
        return Json(std::string(PRODUCT_NAME));
    if (key == "plugin:app|identifier")
        return Json(std::string(APP_IDENTIFIER));
    if (key == "plugin:path|join")
        return join_paths(key, args);
    if (key == "plugin:event|listen")
        return Json(s_next_listener_id.fetch_add(1));
    if (key == "plugin:event|unlisten")
        return Json(nullptr);
    return std::nullopt;
}

} // namespace vexa::app
