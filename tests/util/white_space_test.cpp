#include <gtest/gtest.h>

#include "util/white_space.h"

namespace vexa::util {
namespace {

TEST(WhiteSpace, TrimsUnicodeBlanksOnly)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        { "  a b \t\r\n", "a b" }, { "\u00a0\u2003x\u3000\u2028", "x" },
        { "\u200bx", "\u200bx" }, // zero-width space is not White_Space
        { "", "" }, { " \u0085 ", "" }, { "\xff ", "\xff" }, // a broken byte stays; the blank after it goes
        { " \xe2\x80", "\xe2\x80" }, // a truncated sequence is never cut into
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_white_space(c.input), c.expected);
    }
}

} // namespace
} // namespace vexa::util
