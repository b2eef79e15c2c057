// ASCII letter case for protocol texts (schemes, hosts, extensions, header values), where
// only A-Z fold and every other byte stays as it is. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vexa::util {

// The character turned to a-z when it is one of A-Z.
constexpr char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The text with A-Z turned to a-z.
std::string lower_ascii(std::string_view text);

} // namespace vexa::util
