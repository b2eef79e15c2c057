/*
 * Decodes in one pass from left to right, so a decoded "%" never starts another escape: "%2541"
 * gives "%41".
 */
#include "util/percent_decode.h"

namespace vexa::util {

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test keeps both digit reads inside the text; a trailing "%4" is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0
            && hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace vexa::util
