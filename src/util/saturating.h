// Signed 64-bit arithmetic on numbers from outside (provider timestamps, stored offsets, day
// counts) that stops at the type's ends instead of overflowing, which is undefined and has
// turned a huge value into a small or negative one. Pure; any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace vexa::util {

inline constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? I64_MAX : I64_MIN;
    return out;
}

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? I64_MAX : I64_MIN;
    return out;
}

inline std::int64_t saturating_mul(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        return (a < 0) == (b < 0) ? I64_MAX : I64_MIN;
    return out;
}

} // namespace vexa::util
