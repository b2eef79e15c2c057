// Strict standard base64 decoding (alphabet A–Z a–z 0–9 + /): whole groups of four, "=" only as
// padding at the very end, and no stray bits in the last character. Anything else gives none.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::util {

// The value of one character of the alphabet, or -1.
inline int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

inline std::optional<std::string> decode_base64_strict(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last) {
            if (text[i + 3] == '=')
                ++padding;
            if (padding == 1 && text[i + 2] == '=')
                ++padding;
        }
        std::uint32_t quad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = 0;
            if (j < 4 - padding) {
                value = base64_value(text[i + j]);
                if (value < 0)
                    return std::nullopt;
            }
            quad = (quad << 6) | static_cast<std::uint32_t>(value);
        }
        if ((padding == 1 && (quad & 0xFF) != 0) || (padding == 2 && (quad & 0xFFFF) != 0))
            return std::nullopt;
        out.push_back(static_cast<char>(quad >> 16));
        if (padding < 2)
            out.push_back(static_cast<char>((quad >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(quad & 0xFF));
    }
    return out;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1–12).
inline std::int64_t days_from_civil(std::int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

} // namespace vexa::util
