// Reading JSON text in which a record's field may be given twice: a parsed object keeps only
// one of the two, so the repeat is seen while parsing. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::util {

// The parsed value, or "duplicate field `{}`" naming the first of `fields` that the outermost
// object holds twice (other keys may repeat), or "expected a JSON value" for broken text.
Result<nlohmann::json, std::string> parse_refusing_repeated_fields(
    std::string_view json_text, std::span<const std::string_view> fields);

} // namespace vexa::util
