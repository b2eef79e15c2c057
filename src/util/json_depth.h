// A nesting bound for JSON that comes from outside the core (command arguments, provider
// bodies). Every walk over a parsed value (dump, comparison, our readers) recurses once per
// level, so a value nested a hundred thousand deep would overflow the stack: such text is
// refused before it is parsed. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::util {

// Far deeper than any real argument or provider answer, far shallower than a stack allows.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// True when no array or object in the text nests deeper than max_depth. Brackets inside
// strings don't count; the text need not be valid JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// Parses outside JSON. Fails with "nested deeper than 256 levels" or the parser's own text.
[[nodiscard]] Result<nlohmann::json, std::string> parse_outside_json(std::string_view text);

} // namespace vexa::util
