#include <fmt/format.h>
#include <gtest/gtest.h>

#include "meta/library/siphash.h"

namespace vexa::meta {
namespace {

TEST(SipHash, MatchesTheReferenceDigests)
{
    // Sixteen zero bytes: two empty category lists, each counted as an 8-byte zero.
    EXPECT_EQ(fmt::format("{:x}", siphash_1_3(std::string(16, '\0'))), "76be999e3e25b2a0");
    // The same names in another order give another digest.
    EXPECT_NE(siphash_1_3("a\xff"
                          "b\xff"),
        siphash_1_3("b\xff"
                    "a\xff"));
}

} // namespace
} // namespace vexa::meta
