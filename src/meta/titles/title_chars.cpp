/*
 * Decodes UTF-8 forwards and backwards, classifies code points and lower-cases text, with a
 * shortcut for ASCII before ICU is asked. The backward step checks its guess with the forward
 * decoder, so both agree on where a character begins. No function keeps state between calls.
 */
#include "meta/titles/title_chars.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vexa::meta {

// `at` must be below the text's size, since the byte there is read unchecked.
CodePoint code_point_at(std::string_view text, std::size_t at)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80)
        return { byte, 1 };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(bytes, i, static_cast<std::int32_t>(text.size()), c);
    const auto size = static_cast<std::size_t>(i) - at;
    if (c < 0)
        return { U'\uFFFD', size };
    return { static_cast<char32_t>(c), size };
}

std::size_t code_point_start_before(std::string_view text, std::size_t end)
{
    std::size_t start = end - 1;
    // For C3 A9 with `end` 2 this lands on 0, whose two bytes reach `end`. For "a" then A9 it also
    // lands on 0, but that one byte falls short, so the answer is 1.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    // A sequence that does not reach `end` exactly is broken: its last byte stands alone.
    if (start + code_point_at(text, start).size != end)
        return end - 1;
    return start;
}

bool is_title_alphanumeric(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC))
        return true;
    // Numbers such as "²" and "½" are not alphabetic and are accepted here.
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string lower_case(std::string_view text)
{
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    auto wide
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language: Turkish rules would
    // turn "I" into a dotless "ı".
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

} // namespace vexa::meta
