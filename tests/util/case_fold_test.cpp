#include <gtest/gtest.h>

#include "util/case_fold.h"

namespace vexa::util {
namespace {

TEST(CaseFold, FoldsEveryScript)
{
    struct Case {
        std::string text;
        std::string folded;
    };
    const Case cases[] = {
        { "NEWS 24 [HD]", "news 24 [hd]" }, { "Россия", "россия" }, { "ΑΘΗΝΑ Σ", "αθηνα σ" },
        { "ὈΔΥΣΣΕΎΣ", "ὀδυσσεύσ" }, // final sigma folds like any sigma
        { "Straße", "strasse" }, { "ÉCOLE Ünïcode", "école ünïcode" }, { "ՎԱՐԴԱՆ", "վարդան" },
        { "ÇAĞ", "çağ" }, { "日本語 ＴＶ", "日本語 ｔｖ" }, { "", "" },
        { "BROKEN \xff\xfe TAIL É", "broken \xff\xfe tail é" }, // bytes that are not UTF-8 stay
    };
    std::string reused = "left over from an earlier call";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fold_case(c.text), c.folded);
        fold_case_into(c.text, reused);
        EXPECT_EQ(reused, c.folded);
    }
    // Texts that differ only in case fold to the same text.
    EXPECT_EQ(fold_case("РОССИЯ"), fold_case("россия"));
    EXPECT_EQ(fold_case("SS"), fold_case("ß"));
}

TEST(CaseFold, FindsAFoldedNeedleInAnyText)
{
    struct Case {
        std::string text;
        std::string needle; // folded here, as the callers do
        bool found;
    };
    const Case cases[] = {
        { "NEWS 24", "news", true },
        { "News", "EWS ", false },
        { "РОССИЯ 24", "росси", true },
        { "Россия К", "РОССИЯ К", true },
        { "Straße", "STRASSE", true },
        { "STRASSE", "ß", true },
        { "Ecole", "école", false }, // an accent is not a case
        { "Plain ASCII", "ü", false },
        { "10%_off", "%_", true },
        { "any", "", true },
    };
    std::string scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.needle);
        EXPECT_EQ(folded_contains(c.text, fold_case(c.needle), scratch), c.found);
    }
}

} // namespace
} // namespace vexa::util
