// ASCII letter case for protocol texts (schemes, hosts, extensions, header values), where
// only A-Z fold and every other byte stays as it is. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vexa::util {

// The text with A-Z turned to a-z.
std::string lower_ascii(std::string_view text);

} // namespace vexa::util
