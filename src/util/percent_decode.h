// Percent-decoding of address parts (request paths, query values). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vexa::util {

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Every "%" followed by two hexadecimal digits (either case) becomes that byte; anything
// else, a lone "%" and "+" included, stays as it is. The result may not be UTF-8.
std::string percent_decode(std::string_view text);

} // namespace vexa::util
