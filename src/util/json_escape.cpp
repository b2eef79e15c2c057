/*
 * Decodes the four hex digits of one JSON escape into a number, without pairing surrogates.
 */
#include "util/json_escape.h"

namespace vexa::util {

std::optional<unsigned> json_escape_code_unit(std::string_view text, std::size_t at)
{
    // The length test comes first, so the indexing after it stays within the text.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

} // namespace vexa::util
