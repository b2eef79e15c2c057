// The two text rules every guide programme passes through: XMLTV times ("20240131193000
// +0100") and the base64 that some grabbers use for titles and descriptions. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::guide {

// Unix milliseconds of an XMLTV time: at least eight digits (padded with zeros to fourteen,
// digits beyond the fourteenth ignored), then optionally a space and a signed four-digit
// offset. Nothing for a date that does not exist, a leap second, or an unreadable offset.
std::optional<std::int64_t> parse_xmltv_time(std::string_view text);

// The decoding of a text that is plainly base64 (at least 20 characters, canonical padding,
// decoding to printable UTF-8); any other text unchanged.
std::string maybe_decode_base64(std::string text);

} // namespace vexa::guide
