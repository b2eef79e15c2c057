#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace vexa::util {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the front of `bytes`, or of the maximal
// invalid subpart to be replaced (then `valid` is false). Follows the well-formed byte
// sequence table of the Unicode standard.
std::size_t next_sequence(std::string_view bytes, bool& valid)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    valid = true;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // no overlong forms
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        valid = false;
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            valid = false;
            return i;
        }
        const bool in_range = i == 1 ? byte(i) >= low && byte(i) <= high : byte(i) >= 0x80 && byte(i) <= 0xBF;
        if (!in_range) {
            valid = false;
            return i;
        }
    }
    return length;
}

} // namespace

std::string to_valid_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    // Valid runs are copied whole; only the invalid parts are rewritten.
    std::size_t run_start = 0, position = 0;
    while (position < bytes.size()) {
        bool valid = true;
        const std::size_t length = next_sequence(bytes.substr(position), valid);
        if (!valid) {
            text.append(bytes.substr(run_start, position - run_start));
            text.append(REPLACEMENT);
            run_start = position + length;
        }
        position += length;
    }
    text.append(bytes.substr(run_start));
    return text;
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t position = 0;
    while (position < bytes.size()) {
        // Most text is ASCII: eight bytes at a time while none has its high bit set.
        while (position + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + position, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            position += 8;
        }
        if (position == bytes.size())
            break;
        bool valid = true;
        position += next_sequence(bytes.substr(position), valid);
        if (!valid)
            return false;
    }
    return true;
}

std::string take_chars(std::string_view text, std::size_t n)
{
    std::size_t end = 0;
    for (std::size_t taken = 0; end < text.size() && taken < n; ++taken) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return std::string(text.substr(0, end));
}

std::string shorten_outside_text(std::string_view text, std::size_t max_chars)
{
    std::string shown = take_chars(text, max_chars);
    if (shown.size() < text.size())
        shown = take_chars(text, max_chars < 3 ? 0 : max_chars - 3) + "...";
    return shown;
}

} // namespace vexa::util
