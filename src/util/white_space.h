// Trimming by the Unicode White_Space property, as provider texts and user input use many kinds
// of blank (no-break space, ideographic space, line separators) besides ASCII ones. Pure; any
// thread may call these.
#pragma once

#include <string_view>

namespace vexa::util {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without leading and trailing white space. Returns a view into the argument. Bytes that
// are not valid UTF-8 count as non-blank, so broken text is never cut inside a sequence.
std::string_view trim_white_space(std::string_view text);

} // namespace vexa::util
