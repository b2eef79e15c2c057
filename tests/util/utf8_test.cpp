#include <string>

#include <gtest/gtest.h>

#include "util/utf8.h"

TEST(ToValidUtf8, ReplacesEachMaximalInvalidSubpartOnce)
{
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        { "", "" }, { "plain ascii", "plain ascii" },
        { "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC" }, // é € 🎬
        { "a\x80z", "a" + R + "z" }, // a lone continuation byte
        { "\xC3", R }, // truncated at the end
        { "\xE2\x82z", R + "z" }, // truncated three-byte form: one replacement
        { "\xF0\x9F\x8E", R }, // truncated four-byte form
        { "\xC0\xAF", R + R }, // overlong: both bytes are invalid
        { "\xE0\x80\x80", R + R + R }, // overlong three-byte form
        { "\xED\xA0\x80", R + R + R }, // a surrogate
        { "\xF4\x90\x80\x80", R + R + R + R }, // above U+10FFFF
        { "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" }, // U+10FFFF itself
        { "\xFF\xFE", R + R }, // never valid bytes
        { std::string("a\0b", 3), std::string("a\0b", 3) }, // NUL is valid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(vexa::util::to_valid_utf8(c.input), c.expected);
    }
}

TEST(IsValidUtf8, AgreesWithTheRepairWhereverTheSequenceStands)
{
    // Each sequence after 0 to 17 ASCII bytes and before 0 to 9 more, so that it falls at
    // every place of an eight-byte block and across two.
    const std::string sequences[] = { "\xC3\xA9", "\xF0\x9F\x8E\xAC", "\x80", "\xC3", "\xE2\x82", "\xC0\xAF",
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", std::string("\0", 1) };
    for (const std::string& sequence : sequences) {
        for (std::size_t before = 0; before < 18; ++before) {
            for (std::size_t after = 0; after < 10; ++after) {
                const std::string text = std::string(before, 'a') + sequence + std::string(after, 'z');
                SCOPED_TRACE(testing::PrintToString(text));
                EXPECT_EQ(vexa::util::is_valid_utf8(text), vexa::util::to_valid_utf8(text) == text);
            }
        }
    }
    EXPECT_TRUE(vexa::util::is_valid_utf8(""));
    EXPECT_TRUE(vexa::util::is_valid_utf8(std::string(64, 'a')));
}

TEST(Utf8, TakeCharsNeverCutsACharacter)
{
    EXPECT_EQ(vexa::util::take_chars("h\u00e9llo", 2), "h\u00e9");
    EXPECT_EQ(vexa::util::take_chars("\xF0\x9F\x8E\xAC!", 1), "\xF0\x9F\x8E\xAC");
    EXPECT_EQ(vexa::util::take_chars("ab", 5), "ab");
}

TEST(ShortenOutsideText, CutsCharactersNotBytes)
{
    struct Case {
        std::string input;
        std::size_t max_chars;
        std::string expected;
    };
    const std::string e = "\u00e9";
    const Case cases[] = {
        { "", 5, "" },
        { "abcde", 5, "abcde" }, // exactly the limit
        { "abcdef", 5, "ab..." }, // one over
        { e + e + e + e + e, 5, e + e + e + e + e }, // five two-byte letters fit five characters
        { e + e + e + e + e + e, 5, e + e + "..." },
        { "abcdef", 2, "..." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(vexa::util::shorten_outside_text(c.input, c.max_chars), c.expected);
    }
}
