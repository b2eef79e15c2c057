/*
 * Trims Unicode blanks from UTF-8 text by decoding one sequence at a time from each end.
 * trim_white_space walks forward with decode_at and backward with decode_before, which itself
 * relies on decode_at, and asks is_white_space about each code point. Nothing is copied, so the
 * result lives only as long as the caller's text.
 */
#include "util/white_space.h"

#include <cstddef>
#include <optional>

namespace vexa::util {
namespace {

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// Decodes the UTF-8 sequence starting at `pos`; nothing for an invalid one.
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80)
        return Decoded { lead, 1 };
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size())
        return std::nullopt;
    // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 0xC0, then 0x3000, the
    // ideographic space.
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    return Decoded { value, length };
}

// The start of the UTF-8 sequence that ends just before `end`, or nothing when the bytes
// before `end` are not a complete sequence.
std::optional<Decoded> decode_before(std::string_view text, std::size_t end)
{
    // Steps back over continuation bytes to the nearest other byte, whose sequence must reach
    // exactly to `end`. For "a" followed by a stray 0x80 that byte is "a", of length 1 and not 2,
    // so nothing is returned.
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        const auto byte = static_cast<unsigned char>(text[end - length]);
        if ((byte & 0xC0) == 0x80)
            continue;
        auto decoded = decode_at(text, end - length);
        if (decoded && decoded->length == length)
            return decoded;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->code_point))
            break;
        begin += decoded->length;
    }
    std::size_t end = text.size();
    // A text of blanks alone has `begin` at its end already, so this loop is skipped and the view
    // is empty.
    while (end > begin) {
        auto decoded = decode_before(text, end);
        if (!decoded || !is_white_space(decoded->code_point))
            break;
        end -= decoded->length;
    }
    return text.substr(begin, end - begin);
}

} // namespace vexa::util
