// Reads a stored JSON text that must be an array of strings (category orders, hidden lists).
// Pure; any thread may call it.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace vexa::util {

// The strings of the array, in order. Fails (with the JSON reader's text) on invalid JSON,
// another JSON type, an element that is not a string, or anything after the array other than
// spaces, tabs, carriage returns and line feeds.
[[nodiscard]] Result<std::vector<std::string>, std::string> parse_string_list_json(
    std::string_view text);

// The compact array of the strings: ["a","b"], no spaces, standard escapes.
std::string string_list_json(std::span<const std::string> items);

} // namespace vexa::util
