#include "util/string_list_json.h"

#include <nlohmann/json.hpp>

#include "util/expected.h"
#include "util/json_text.h"

namespace vexa::util {

Result<std::vector<std::string>, std::string> parse_string_list_json(std::string_view text)
{
    // nlohmann's parser skips the same four blanks that JSON allows around a value and fails on
    // any other trailing character, which is exactly the rule wanted here.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::unexpected(std::string("invalid JSON"));
    if (!value.is_array())
        return std::unexpected(std::string("expected an array of strings"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string())
            return std::unexpected(std::string("expected an array of strings"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::string string_list_json(std::span<const std::string> items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        (void)append_json_string(out, items[i]);
    }
    out += ']';
    return out;
}

} // namespace vexa::util
