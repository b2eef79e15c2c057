// Polynomial hashes of byte strings modulo the prime 2^61 - 1, by which the matcher checks the
// rest of a long secret in constant time. The base is drawn at start, so that nobody can write a
// text whose hash meets a secret's on purpose; a false hit only masks a little more. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace vexa::diagnostics::matching {

__extension__ typedef unsigned __int128 Wide;
inline constexpr std::uint64_t HASH_MODULUS = (std::uint64_t { 1 } << 61) - 1;

inline std::uint64_t reduced(std::uint64_t value)
{
    return value >= HASH_MODULUS ? value - HASH_MODULUS : value;
}

inline std::uint64_t multiplied(std::uint64_t a, std::uint64_t b)
{
    const Wide product = static_cast<Wide>(a) * b;
    return reduced(reduced(static_cast<std::uint64_t>(product & HASH_MODULUS))
        + static_cast<std::uint64_t>(product >> 61));
}

inline std::uint64_t hash_base()
{
    static const std::uint64_t base = [] {
        std::random_device device;
        const std::uint64_t drawn = (std::uint64_t { device() } << 32) | device();
        return drawn % (HASH_MODULUS - 512) + 257;
    }();
    return base;
}

inline std::uint64_t hash_step(std::uint64_t hash, unsigned char byte)
{
    return reduced(multiplied(hash, hash_base()) + byte);
}

inline std::uint64_t power_of_base(std::size_t exponent)
{
    std::uint64_t result = 1, square = hash_base();
    for (; exponent != 0; exponent >>= 1) {
        if ((exponent & 1) != 0)
            result = multiplied(result, square);
        square = multiplied(square, square);
    }
    return result;
}

} // namespace vexa::diagnostics::matching
