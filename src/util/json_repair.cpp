#include "util/json_repair.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "util/json_escape.h"

namespace vexa::util {
namespace {

constexpr std::string_view REPLACEMENT_ESCAPE = "\\ufffd";
constexpr std::size_t NO_NUMBER = std::string_view::npos;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The end of the number that the JSON grammar reads at `at`, NO_NUMBER when the text there
// is no number.
std::size_t number_end(std::string_view text, std::size_t at)
{
    std::size_t i = at;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return NO_NUMBER;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits())
            return NO_NUMBER;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return NO_NUMBER;
    }
    return i;
}

// The power of ten of the number's first significant digit (0 for zero), the exponent
// saturated far beyond any double.
std::int64_t leading_power(std::string_view number)
{
    constexpr std::int64_t FAR = 1'000'000'000;
    std::int64_t exponent = 0;
    const std::size_t e = number.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+'))
            digits.remove_prefix(1);
        for (const char c : digits) {
            exponent = exponent * 10 + (c - '0');
            if (exponent > FAR) {
                exponent = FAR;
                break;
            }
        }
        if (negative)
            exponent = -exponent;
        number = number.substr(0, e);
    }
    if (number.starts_with('-'))
        number.remove_prefix(1);
    const std::size_t point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    const std::string_view fraction
        = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos)
        return exponent + static_cast<std::int64_t>(whole.size() - first - 1);
    if (const std::size_t first = fraction.find_first_not_of('0'); first != std::string_view::npos)
        return exponent - static_cast<std::int64_t>(first + 1);
    return 0;
}

// Whether the number lies beyond the range of a double (a number too small for one reads
// as zero, which the parser takes).
bool beyond_double(std::string_view number)
{
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return error == std::errc::result_out_of_range && leading_power(number) > 0;
}

// Walks the text once and calls `rewrite(at, replacement)` for each value to rewrite, the
// replacement as long as what it replaces; answers their number.
template <typename Rewrite> std::size_t each_unreadable_value(std::string_view text, Rewrite&& rewrite)
{
    std::size_t count = 0;
    std::size_t i = 0;
    bool in_string = false;
    while (i < text.size()) {
        const char c = text[i];
        if (in_string) {
            if (c == '"') {
                in_string = false;
                ++i;
            } else if (c != '\\') {
                ++i;
            } else if (i + 1 < text.size() && text[i + 1] == 'u') {
                const std::optional<unsigned> unit = json_escape_code_unit(text, i);
                if (is_high_surrogate(unit) && is_low_surrogate(json_escape_code_unit(text, i + 6))) {
                    i += 12;
                } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
                    rewrite(i, REPLACEMENT_ESCAPE);
                    ++count;
                    i += 6;
                } else {
                    // An escape of another character, or a broken one the parser refuses.
                    i += unit ? 6 : 2;
                }
            } else {
                i += 2;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++i;
            continue;
        }
        const std::size_t end = number_end(text, i);
        if (end == NO_NUMBER) {
            ++i;
            continue;
        }
        // The shortest number beyond a double ("1e309") is longer than null.
        if (beyond_double(text.substr(i, end - i))) {
            std::string replacement = "null";
            replacement.resize(end - i, ' ');
            rewrite(i, replacement);
            ++count;
        }
        i = end;
    }
    return count;
}

} // namespace

std::size_t repair_json_values(std::string& text)
{
    return each_unreadable_value(text, [&](std::size_t at, std::string_view replacement) {
        text.replace(at, replacement.size(), replacement);
    });
}

std::optional<std::string> repaired_json_values(std::string_view text)
{
    std::optional<std::string> repaired;
    each_unreadable_value(text, [&](std::size_t at, std::string_view replacement) {
        if (!repaired)
            repaired.emplace(text);
        repaired->replace(at, replacement.size(), replacement);
    });
    return repaired;
}

} // namespace vexa::util
