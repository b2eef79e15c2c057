/*
 * Folds a copy byte by byte, so the length never changes.
 */
#include "util/ascii_case.h"

namespace vexa::util {

std::string lower_ascii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = lower_ascii(c);
    return lower;
}

} // namespace vexa::util
