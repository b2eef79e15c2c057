// A fast look at whether a text is well-formed JSON, for large provider bodies that must be
// known good before the first of their records is used. It answers WellFormed only for text
// that the JSON library also takes (valid UTF-8 assumed, no deeper than the limit, numbers
// that need no range check); for anything else, and for what it is not sure of, it answers
// Unsure, and the library's own parse decides. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexa::util {

enum class JsonCheck { WellFormed, Unsure };

// `text` must be valid UTF-8. `max_depth` is the deepest nesting of arrays and objects taken.
[[nodiscard]] JsonCheck quick_json_check(std::string_view text, std::size_t max_depth);

} // namespace vexa::util
