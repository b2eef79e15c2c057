/*
 * Pins the exact text that two UTC formatters return, one with a variable fraction and a numeric
 * offset, the other with whole seconds and a Z.
 */
#include "diagnostics/utc_time.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>

namespace vexa::diagnostics {
namespace {

// 2025-01-31T09:05:07Z
constexpr std::int64_t SAMPLE = 1738314307;

TEST(UtcTime, PreciseFormKeepsTheFewestExactFractionDigits)
{
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        std::string_view expected;
    };
    // The fraction takes 0, 3, 6 or 9 digits, the shortest group that loses nothing: 100'000'000
    // ns gives .100 and 1'000 ns gives .000001. The rows at nanosecond 0 cover leap days and -1,
    // which must step back into 1969.
    const Case cases[] = {
        { SAMPLE, 0, "2025-01-31T09:05:07+00:00" },
        { SAMPLE, 100'000'000, "2025-01-31T09:05:07.100+00:00" },
        { SAMPLE, 123'000'000, "2025-01-31T09:05:07.123+00:00" },
        { SAMPLE, 1'000'000, "2025-01-31T09:05:07.001+00:00" },
        { SAMPLE, 123'456'000, "2025-01-31T09:05:07.123456+00:00" },
        { SAMPLE, 1'000, "2025-01-31T09:05:07.000001+00:00" },
        { SAMPLE, 123'456'789, "2025-01-31T09:05:07.123456789+00:00" },
        { SAMPLE, 1, "2025-01-31T09:05:07.000000001+00:00" },
        { SAMPLE, 999'999'999, "2025-01-31T09:05:07.999999999+00:00" },
        { 0, 0, "1970-01-01T00:00:00+00:00" },
        { 1709164800, 0, "2024-02-29T00:00:00+00:00" },
        { 951868799, 0, "2000-02-29T23:59:59+00:00" },
        { 4102444800, 0, "2100-01-01T00:00:00+00:00" },
        { -1, 0, "1969-12-31T23:59:59+00:00" },
    };
    for (const auto& c : cases) {
        // Names the failing row, since every row shares one EXPECT line.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_utc_precise(c.seconds, c.nanoseconds), c.expected);
    }
}

TEST(UtcTime, SecondsFormEndsWithZ)
{
    EXPECT_EQ(format_utc_seconds(SAMPLE), "2025-01-31T09:05:07Z");
    // The last second of a leap year.
    EXPECT_EQ(format_utc_seconds(1735689599), "2024-12-31T23:59:59Z");
}

} // namespace
} // namespace vexa::diagnostics
