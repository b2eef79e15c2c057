/*
 * Exercises Regex on UTF-8 text: the groups and offset of a search, matching without regard to
 * case, and the walk over successive matches.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.h"

using vexa::util::Regex;
using vexa::util::RegexCase;
using vexa::util::RegexMatch;

TEST(Regex, FindsTheLeftmostMatchWithUnicodeClassesAndUnsetGroups)
{
    const Regex pattern(R"((\w+)\s(\d+)(x)?)");
    // \w, \s and \d take other scripts' letters, blanks and digits.
    auto match = pattern.search("-- Über\u00a0\u0663 rest");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text(1), "Über");
    EXPECT_EQ(match->text(2), "\u0663");
    EXPECT_FALSE(match->group(3).has_value());
    // The dashes and the blank are not \w, so the match begins at "Ü", offset 3.
    EXPECT_EQ(match->start(), 3u);

    EXPECT_FALSE(pattern.search("no digits here"));
    EXPECT_FALSE(pattern.search("abc 12", 7)) << "an offset past the end finds nothing";
}

TEST(Regex, CaseInsensitiveFollowsUnicodeFolding)
{
    const Regex pattern("straße", RegexCase::Insensitive);
    EXPECT_TRUE(pattern.search("STRAßE"));
    EXPECT_FALSE(Regex("straße").search("STRAßE"));
}

TEST(Regex, IteratesNonOverlappingMatchesAndSurvivesBrokenUtf8)
{
    const Regex pattern(R"re(([a-z]+)="([^"]*)")re");
    std::vector<std::string> seen;
    // The stray \xff between the first two pairs must not end the walk, and the empty value of b
    // still counts as a match.
    pattern.for_each_match("a=\"1\" \xff b=\"\" c=\"3\"", [&](const RegexMatch& match) {
        seen.push_back(std::string(match.text(1)) + ":" + std::string(match.text(2)));
    });
    EXPECT_EQ(seen, (std::vector<std::string> { "a:1", "b:", "c:3" }));

    // Empty matches move on one character at a time, also over multi-byte ones.
    int empty_matches = 0;
    Regex("x*").for_each_match("éé", [&](const RegexMatch&) { ++empty_matches; });
    // The matches lie at bytes 0, 2 and 4: before each two-byte "é" and at the end. Stepping by
    // bytes would give 5.
    EXPECT_EQ(empty_matches, 3);
}
