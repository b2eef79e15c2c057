// The wall clock as Unix milliseconds, the unit of every stored instant. Any thread may call it.
#pragma once

#include <chrono>
#include <cstdint>

namespace vexa::util {

// Whole seconds since 1970 times 1000 plus the whole milliseconds of the fraction;
// 0 when the clock reads before 1970.
inline std::int64_t now_unix_ms()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

} // namespace vexa::util
