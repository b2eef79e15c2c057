// The shell's built-in commands that need no window, answered alike by the desktop shell and
// by vexa-dev: the application's version, name and identifier, joining paths, and listener
// bookkeeping (every event reaches the page anyway, so listening only hands out ids).
// Callers check the permission table first. Any thread.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::app {

// The answer (value) or the rejection of the built-in `key` ("plugin:path|join"); nullopt
// when `key` is not one of them.
std::optional<Result<nlohmann::json, nlohmann::json>> answer_windowless_builtin(
    std::string_view key, const nlohmann::json& args);

} // namespace vexa::app
