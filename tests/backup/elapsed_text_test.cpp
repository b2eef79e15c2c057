/*
 * Checks that a nanosecond count is printed in the largest unit that reaches one whole, with
 * trailing zeros cut from the fraction.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "backup/elapsed_text.h"

namespace vexa::backup {
namespace {

TEST(ElapsedText, LargestUnitAndAFractionWithoutTrailingZeros)
{
    using std::chrono::nanoseconds;
    // 850'000 ns is short of 1 ms, so it reads 850µs; zero stays in ns.
    const std::pair<nanoseconds, std::string> cases[] = {
        { nanoseconds(12'418'000), "12.418ms" },
        { nanoseconds(1'200'000'000), "1.2s" },
        { nanoseconds(1'000'000'000), "1s" },
        { nanoseconds(850'000), "850µs" },
        { nanoseconds(1'000'001), "1.000001ms" },
        { nanoseconds(999), "999ns" },
        { nanoseconds(0), "0ns" },
    };
    for (const auto& [elapsed, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(elapsed_text(elapsed), text);
    }
}

} // namespace
} // namespace vexa::backup
