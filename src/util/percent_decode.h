// Percent-decoding of address parts (request paths, query values). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vexa::util {

// Every "%" followed by two hexadecimal digits (either case) becomes that byte; anything
// else, a lone "%" and "+" included, stays as it is. The result may not be UTF-8.
std::string percent_decode(std::string_view text);

} // namespace vexa::util
