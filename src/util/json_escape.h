// The \uXXXX escapes of JSON text, for the scanners that look at provider JSON before the
// parser does. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vexa::util {

// The UTF-16 code unit of the "\uXXXX" escape at `at` (the backslash), none when there is no
// such escape there.
std::optional<unsigned> json_escape_code_unit(std::string_view text, std::size_t at);

inline bool is_high_surrogate(std::optional<unsigned> unit)
{
    return unit && *unit >= 0xD800 && *unit <= 0xDBFF;
}

inline bool is_low_surrogate(std::optional<unsigned> unit)
{
    return unit && *unit >= 0xDC00 && *unit <= 0xDFFF;
}

} // namespace vexa::util
