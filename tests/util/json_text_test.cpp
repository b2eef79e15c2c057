/*
 * Holds the hand-written JSON writers for strings and integers to the exact output of
 * nlohmann::json, and checks that text which is not UTF-8 is turned down.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json_text.h"

namespace vexa::util {
namespace {

// The hand-written text must be what the document writer gives, byte for byte: the page
// and the tests compare answers as text.
TEST(JsonText, StringsAreWrittenAsTheDocumentWriterWritesThem)
{
    std::vector<std::string> texts = { "", "plain", "quote \" and \\ backslash", "tab\tnew\nline\r", "\b\f",
        "del \x7f", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xba", "/slash/" };
    for (int byte = 0; byte < 0x20; ++byte)
        texts.push_back(std::string("a") + static_cast<char>(byte) + "b");
    for (const auto& text : texts) {
        SCOPED_TRACE(nlohmann::json(text).dump());
        std::string out = "x";
        ASSERT_TRUE(append_json_string(out, text));
        EXPECT_EQ(out, "x" + nlohmann::json(text).dump());
    }
    // A byte that UTF-8 never uses, a sequence cut short and an encoded surrogate. A refusal must
    // leave the output as it was, with no opening quote or half a string after the "x".
    for (const std::string_view broken : { "\xff", "ab\xc3", "\xed\xa0\x80" }) {
        std::string out = "x";
        EXPECT_FALSE(append_json_string(out, broken));
        EXPECT_EQ(out, "x");
    }
}

TEST(JsonText, IntegersAtTheirLimits)
{
    // The minimum has no positive counterpart in 64 bits, so a writer that negates first and then
    // prints digits would overflow on it.
    for (const std::int64_t value : { std::int64_t { 0 }, std::int64_t { -1 }, std::int64_t { 42 },
             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max() }) {
        std::string out;
        append_json_int(out, value);
        EXPECT_EQ(out, nlohmann::json(value).dump());
    }
}

} // namespace
} // namespace vexa::util
