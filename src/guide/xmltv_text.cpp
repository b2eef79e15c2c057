#include "guide/xmltv_text.h"

#include <array>

#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::guide {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int two_digits(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool is_leap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(std::int64_t year, int month)
{
    constexpr std::array<int, 12> DAYS = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap(year) ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// A two-character field of the offset read as an integer; digits only.
std::optional<int> offset_field(std::string_view field)
{
    if (!is_digit(field[0]) || !is_digit(field[1]))
        return std::nullopt;
    return two_digits(field, 0);
}

int base64_value(char c)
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

// Standard alphabet, "=" padding required and canonical, no stray bits in the last character.
std::optional<std::string> decode_base64(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::array<int, 4> v {};
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            if (c == '=') {
                // Padding only at the end of the last group, and only in the last two places.
                if (!last || i < 2)
                    return std::nullopt;
                ++padding;
                v[i] = 0;
                continue;
            }
            if (padding > 0)
                return std::nullopt;
            v[i] = base64_value(c);
            if (v[i] < 0)
                return std::nullopt;
        }
        const std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18)
            | (static_cast<std::uint32_t>(v[1]) << 12) | (static_cast<std::uint32_t>(v[2]) << 6)
            | static_cast<std::uint32_t>(v[3]);
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

} // namespace

std::optional<std::int64_t> parse_xmltv_time(std::string_view text)
{
    text = util::trim_white_space(text);
    const std::size_t space = text.find(' ');
    std::string_view date = text.substr(0, space);
    const std::string_view offset = space == std::string_view::npos
        ? std::string_view()
        : util::trim_white_space(text.substr(space + 1));

    if (date.size() < 8)
        return std::nullopt;
    for (const char c : date) {
        if (!is_digit(c))
            return std::nullopt;
    }
    std::array<char, 14> digits {};
    digits.fill('0');
    for (std::size_t i = 0; i < digits.size() && i < date.size(); ++i)
        digits[i] = date[i];
    const std::string_view d(digits.data(), digits.size());

    const std::int64_t year = two_digits(d, 0) * 100 + two_digits(d, 2);
    const int month = two_digits(d, 4);
    const int day = two_digits(d, 6);
    const int hour = two_digits(d, 8);
    const int minute = two_digits(d, 10);
    const int second = two_digits(d, 12);
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;
    std::int64_t t = days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second;

    if (!offset.empty()) {
        const char sign = offset.front();
        const std::string_view rest = offset.substr(offset.find_first_not_of("+-") == std::string_view::npos
                ? offset.size()
                : offset.find_first_not_of("+-"));
        // A short offset ("+01") is ignored rather than guessed at.
        if (rest.size() >= 4) {
            const auto hours = offset_field(rest.substr(0, 2));
            const auto minutes = offset_field(rest.substr(2, 2));
            if (!hours || !minutes)
                return std::nullopt;
            const std::int64_t seconds = *hours * 3'600 + *minutes * 60;
            t += sign == '-' ? seconds : -seconds;
        }
    }
    return t * 1000;
}

std::string maybe_decode_base64(std::string text)
{
    if (text.size() < 20 || text.size() % 4 != 0)
        return text;
    for (const char c : text) {
        if (base64_value(c) < 0 && c != '=')
            return text;
    }
    auto decoded = decode_base64(text);
    if (!decoded || !util::is_valid_utf8(*decoded))
        return text;
    for (const char c : *decoded) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x09 || (byte >= 0x0E && byte <= 0x1F))
            return text;
    }
    return std::move(*decoded);
}

} // namespace vexa::guide
