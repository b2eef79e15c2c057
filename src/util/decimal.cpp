/*
 * Turns a whole text into a signed 64-bit integer with std::from_chars, or refuses it.
 */
#include "util/decimal.h"

#include <charconv>
#include <system_error>

namespace vexa::util {

std::optional<std::int64_t> parse_signed_decimal(std::string_view text)
{
    // from_chars takes a "-" but not a "+".
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // Without this check "+-5" would lose its plus and be read as -5.
        if (text.starts_with('-'))
            return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    // A `ptr` short of `end` means leftover characters, as in "12a".
    if (text.empty() || error != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace vexa::util
