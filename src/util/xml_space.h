// XML's own white space (space, tab, line feed, carriage return), which XML documents use
// between names and around values, unlike the Unicode blanks of util/white_space.h. Pure; any
// thread.
#pragma once

#include <string_view>

namespace vexa::util {

[[nodiscard]] constexpr bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text without leading and trailing XML white space; a view into the argument.
[[nodiscard]] constexpr std::string_view trim_xml_space(std::string_view text)
{
    while (!text.empty() && is_xml_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace vexa::util
