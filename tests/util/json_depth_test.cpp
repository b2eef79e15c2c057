/*
 * Checks that JSON is refused for how deep its brackets nest, not for how many it has. The helpers
 * build texts of a chosen shape, and each text goes through both json_depth_within and
 * parse_outside_json, which must agree.
 */
#include <string>

#include <gtest/gtest.h>

#include "util/json_depth.h"

namespace vexa::util {
namespace {

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// {"a":{"a":...1...}} nested `depth` deep.
std::string objects(std::size_t depth)
{
    // The innermost 1 keeps the text valid JSON, which parse_outside_json needs: a depth of 2
    // gives {"a":{"a":1}}.
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

// One array holding many empty arrays side by side.
std::string siblings(int count)
{
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += "[],";
    // The 1 follows the last comma and keeps the array valid: a count of 2 gives [[],[],1], which
    // is 2 levels deep, just as a count of 1000 is.
    return text + "1]";
}

TEST(JsonDepth, RefusesOnlyWhatNestsTooDeep)
{
    struct Case {
        std::string label;
        std::string text;
        bool within;
    };
    const Case cases[] = {
        { "limit - 1", nested(MAX_JSON_DEPTH - 1), true },
        { "limit", nested(MAX_JSON_DEPTH), true },
        { "limit + 1", nested(MAX_JSON_DEPTH + 1), false },
        { "a hundred thousand", nested(100'000), false },
        { "objects count too", objects(MAX_JSON_DEPTH + 1), false },
        { "objects to the limit", objects(MAX_JSON_DEPTH), true },
        { "brackets in strings don't count", "[\"" + std::string(100'000, '[') + "\"]", true },
        { "an escaped quote keeps the string open", R"(["\"[[[[", 1])", true },
        { "siblings don't add up", siblings(1000), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(json_depth_within(c.text), c.within);
        EXPECT_EQ(parse_outside_json(c.text).has_value(), c.within);
    }
    EXPECT_EQ(parse_outside_json(nested(100'000)).error(), "nested deeper than 256 levels");
}

} // namespace
} // namespace vexa::util
