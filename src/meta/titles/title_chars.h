// The character rules that title normalising and cleaning share, by Unicode property through
// ICU: letters and digits, white space, full lower case, and UTF-8 walking. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::meta {

// The code point starting at byte `at`, and how many bytes it takes. A broken sequence reads
// as U+FFFD of one byte, so a walk always moves on.
struct CodePoint {
    char32_t value = 0;
    std::size_t size = 1;
};
CodePoint code_point_at(std::string_view text, std::size_t at);

// A letter or digit: the Alphabetic property, or the general category Nd, Nl or No.
bool is_title_alphanumeric(char32_t c);

bool is_ascii(std::string_view text);

// The full Unicode lower-case mapping of the root locale, final sigma included.
std::string lower_case(std::string_view text);

// The text after its leading run of code points for which `skip` holds.
template <typename Predicate> std::string_view skip_code_points(std::string_view text, Predicate skip)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto cp = code_point_at(text, begin);
        if (!skip(cp.value))
            break;
        begin += cp.size;
    }
    return text.substr(begin);
}

// The start of the code point that ends at byte `end` (a broken byte stands alone).
std::size_t code_point_start_before(std::string_view text, std::size_t end);

// The text without the leading and trailing code points for which `strip` holds.
template <typename Predicate> std::string_view trim_code_points(std::string_view text, Predicate strip)
{
    text = skip_code_points(text, strip);
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = code_point_start_before(text, end);
        if (!strip(code_point_at(text, start).value))
            break;
        end = start;
    }
    return text.substr(0, end);
}

// The first byte at or after `from` that is one of `bytes` (a few ASCII characters).
inline std::size_t find_any_byte(std::string_view text, std::string_view bytes, std::size_t from = 0)
{
    for (std::size_t at = from; at < text.size(); ++at) {
        for (const char b : bytes) {
            if (text[at] == b)
                return at;
        }
    }
    return std::string_view::npos;
}

} // namespace vexa::meta
