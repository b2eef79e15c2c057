/*
 * Picks the largest unit that leaves a whole part of at least 1 and splits the count into quotient
 * and remainder, in integers throughout so that no digit is rounded; a negative time reads "0ns".
 */
#include "backup/elapsed_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace vexa::backup {
namespace {

// `whole` units and `part` of `per_unit` smaller ones, as "whole.fraction{unit}".
std::string decimal(std::uint64_t whole, std::uint64_t part, std::uint64_t per_unit, std::string_view unit)
{
    std::string text = std::to_string(whole);
    if (part != 0) {
        std::string fraction = std::to_string(part);
        // The number lost its leading zeros, so they are put back: 1'050'000 ns leaves part
        // 50'000, padded to "050000", trimmed to "05", giving "1.05ms".
        fraction.insert(0, std::to_string(per_unit).size() - 1 - fraction.size(), '0');
        while (fraction.back() == '0')
            fraction.pop_back();
        text += '.';
        text += fraction;
    }
    text += unit;
    return text;
}

} // namespace

std::string elapsed_text(std::chrono::nanoseconds elapsed)
{
    const auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    if (ns >= 1'000'000'000)
        return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
    if (ns >= 1'000'000)
        return decimal(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
    if (ns >= 1'000)
        return decimal(ns / 1'000, ns % 1'000, 1'000, "µs");
    return fmt::format("{}ns", ns);
}

} // namespace vexa::backup
