#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json_repair.h"

namespace vexa::util {
namespace {

TEST(JsonRepair, RewritesOnlyTheValuesTheParserRefuses)
{
    struct Case {
        std::string text;
        std::string repaired; // empty: left as it is
    };
    const Case cases[] = {
        // Lone surrogates, high or low, anywhere in a string (keys too); pairs stay.
        { R"(["a\ud800b"])", R"(["a\ufffdb"])" },
        { R"(["\uDBFF"])", R"(["\ufffd"])" },
        { R"(["\udc00\ud83d"])", R"(["\ufffd\ufffd"])" },
        { R"({"\ud800":1})", R"({"\ufffd":1})" },
        { R"(["\ud83d\ude00"])", "" },
        { R"(["\ud83d\u0041"])", R"(["\ufffd\u0041"])" },
        { R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])" },
        // An escaped backslash before "u" is no escape.
        { R"(["\\ud800"])", "" },
        { R"(["\"\ud800"])", R"(["\"\ufffd"])" },
        // Numbers beyond a double become null, padded to their length; others stay.
        { "[1e400]", "[null ]" },
        { "[-1.5E+400,2]", "[null     ,2]" },
        { "{\"n\":1e309}", "{\"n\":null }" },
        { "[" + std::string(400, '9') + "]", "[null" + std::string(396, ' ') + "]" },
        { "[1e308,1.7976931348623157e308,1e-400,0e999,-0.0e400]", "" },
        // Inside strings nothing is a number.
        { R"(["1e400"])", "" },
        // Text broken in other ways is left for the parser to refuse.
        { R"(["\uZZZZ"])", "" },
        { "[1e]", "" },
        { "<html>1e400</html>", "<html>null </html>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> copy = repaired_json_values(c.text);
        std::string in_place = c.text;
        const std::size_t count = repair_json_values(in_place);
        if (c.repaired.empty()) {
            EXPECT_EQ(copy, std::nullopt);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(in_place, c.text);
            continue;
        }
        EXPECT_EQ(copy, c.repaired);
        EXPECT_EQ(in_place, c.repaired);
        EXPECT_GT(count, 0u);
        EXPECT_FALSE(nlohmann::json::accept(c.text));
        EXPECT_EQ(nlohmann::json::accept(c.repaired), c.text.front() != '<');
    }
}

} // namespace
} // namespace vexa::util
