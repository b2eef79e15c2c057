// Reading whole decimal numbers from outside text (playlist attributes, stored settings).
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexa::util {

// A signed 64-bit number in decimal with an optional leading "+" or "-" and nothing else
// around it; nothing for any other text (blanks, other characters, out of range).
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

} // namespace vexa::util
