/*
 * Turns guide text into values: a timestamp into Unix milliseconds, and a title or description
 * that looks like base64 into its decoded form. Neither parser keeps state or says why it gave up:
 * the time parser returns nothing, the decoder hands back the text it was given. The small helpers
 * above them do no range checks, so digits and months must be tested before they are called.
 */
#include "guide/xmltv_text.h"

#include <array>

#include "util/base64.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::guide {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Both characters must exist and be digits; the callers check that first.
int two_digits(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool is_leap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, because it indexes the table without a check.
int days_in_month(std::int64_t year, int month)
{
    constexpr std::array<int, 12> DAYS = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap(year) ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
}

// A two-character field of the offset read as an integer; digits only.
std::optional<int> offset_field(std::string_view field)
{
    if (!is_digit(field[0]) || !is_digit(field[1]))
        return std::nullopt;
    return two_digits(field, 0);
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
    // A short date is padded with zeros, so "20240131" becomes midnight of that day.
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
    // The month is tested before the day, since days_in_month may only be called with a valid
    // month.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;
    std::int64_t t = util::days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second;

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
            // Local time east of UTC is ahead of it, so a plus offset is subtracted: 19:30 +0100
            // becomes 18:30 UTC. A missing sign counts as plus.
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
        if (util::base64_value(c) < 0 && c != '=')
            return text;
    }
    auto decoded = util::decode_base64_strict(text);
    if (!decoded || !util::is_valid_utf8(*decoded))
        return text;
    for (const char c : *decoded) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab, line breaks and the rest of 0x09 to 0x0D are allowed; the other control bytes below
        // 0x20 mean that the text merely happened to decode, so it is kept as it came.
        if (byte < 0x09 || (byte >= 0x0E && byte <= 0x1F))
            return text;
    }
    return std::move(*decoded);
}

} // namespace vexa::guide
