/*
 * Scans brackets in one pass with a counter instead of recursion, and the parsing entry point runs
 * that scan before handing the text to nlohmann::json, turning the parser's exceptions into error
 * results.
 */
#include "util/json_depth.h"

#include <fmt/format.h>

namespace vexa::util {

bool json_depth_within(std::string_view text, std::size_t max_depth)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character can't end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 2, "[[1],[2]]" peaks at 2 and passes, while "[[[" fails at its third
            // bracket.
            if (++depth > max_depth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is skipped, as the unsigned counter would wrap.
            --depth;
        }
    }
    return true;
}

Result<nlohmann::json, std::string> parse_outside_json(std::string_view text)
{
    if (!json_depth_within(text))
        return std::unexpected(fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH));
    try {
        return nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace vexa::util
