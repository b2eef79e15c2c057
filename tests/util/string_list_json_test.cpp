/*
 * Runs parse_string_list_json over a table in which a text gives either its strings or no value at
 * all; one element of another type or anything after the closing bracket spoils the whole result.
 */
#include <gtest/gtest.h>

#include "util/string_list_json.h"

namespace vexa::util {
namespace {

TEST(StringListJson, AcceptsOnlyAnArrayOfStrings)
{
    struct Case {
        std::string_view text;
        std::optional<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        { R"(["a","b"])", std::vector<std::string> { "a", "b" } },
        { " \t\r\n[]\n ", std::vector<std::string> {} },
        { R"(["a",1])", std::nullopt },
        { R"({"a":"b"})", std::nullopt },
        { R"("a")", std::nullopt },
        { R"(["a"] x)", std::nullopt },
        { R"(["a"]])", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_string_list_json(c.text);
        // An empty list and a refusal are different answers: "[]" has a value, "" has none.
        EXPECT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed && c.expected)
            EXPECT_EQ(*parsed, *c.expected);
    }
}

} // namespace
} // namespace vexa::util
