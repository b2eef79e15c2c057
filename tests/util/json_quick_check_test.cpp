/*
 * Pins down which texts quick_json_check may call WellFormed, by sending one table of texts
 * through it and, where it says so, through nlohmann::json as well. Unsure covers two things: text
 * the library refuses and text that is merely left to it.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json_quick_check.h"

namespace vexa::util {
namespace {

// Four nested arrays, "[[[[]]]]", still pass at this limit and five give Unsure, so the rows that
// probe the nesting depend on this value.
constexpr std::size_t DEPTH = 4;

TEST(JsonQuickCheck, WellFormedOnlyForWhatTheLibraryTakes)
{
    using enum JsonCheck;
    struct Case {
        std::string text;
        JsonCheck expected;
    };
    const Case cases[] = {
        { R"([{"stream_id":1,"name":"A \"B\" \\ \/ \b\f\n\r\t","num":-0.5,"x":[true,false,null]}])",
            WellFormed },
        { " \t\r\n{\"a\":{},\"b\":[],\"a\":2} \n", WellFormed },
        { "\"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00\"", WellFormed },
        { "0", WellFormed },
        { "-12.0", WellFormed },
        { "18446744073709551616", WellFormed }, // past 64 bits: a double to the library
        { "[[[[]]]]", WellFormed },
        // Refused by the library.
        { "", Unsure },
        { "   ", Unsure },
        { "[1,]", Unsure },
        { "[1] x", Unsure },
        { "{\"a\" 1}", Unsure },
        { "{1:2}", Unsure },
        { "01", Unsure },
        { "-", Unsure },
        { "1.", Unsure },
        { ".5", Unsure },
        { "tru", Unsure },
        { "nulls", Unsure },
        { "\"\x01\"", Unsure },
        { "\"\\x\"", Unsure },
        { "\"\\ud83d\"", Unsure },
        { "\"\\ude00\"", Unsure },
        { "\"\\ud83dx\\ude00\"", Unsure },
        { "\"\\u12g4\"", Unsure },
        { "[\"open", Unsure },
        { "[[[[[]]]]]", Unsure }, // deeper than the limit
        { "// comment\n1", Unsure },
        { std::string("[1]\0", 4), Unsure },
        // Taken by the library, but left to it.
        { "1e5", Unsure },
        { "1" + std::string(400, '0'), Unsure },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const JsonCheck checked = quick_json_check(c.text, DEPTH);
        EXPECT_EQ(checked, c.expected);
        // Checked in one direction only: "1e5" is Unsure here although the library accepts it, so
        // asking for a refusal on the Unsure rows would fail.
        if (checked == WellFormed)
            EXPECT_TRUE(nlohmann::json::accept(c.text));
    }
}

} // namespace
} // namespace vexa::util
