// The "?,?,?" list of an IN clause whose length depends on a request; every value is still
// bound, never written into the statement. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace vexa::util {

// One "?" per value, joined with ",".
inline std::string sql_marks(std::size_t count)
{
    std::string marks;
    marks.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            marks += ',';
        marks += '?';
    }
    return marks;
}

} // namespace vexa::util
