// The repair of subtitle text: HTML character references that subtitle files often carry
// ("&amp;", "&nbsp;", "&#233;") decoded in the raw bytes, leaving the encoding, the line
// endings and every other byte as they are. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::subtitles {

// The repaired bytes, or nothing when the file needs no change. Valid UTF-8 text gets the
// named references of a fixed table and numeric references decoded; text with any invalid
// UTF-8 gets only the table's ASCII forms. A byte-order mark stays in front. Every reference
// is at least as long as what it decodes to, and the encoding is never converted, so the repaired
// bytes are never longer than the input: a repaired copy of a file within the player's subtitle
// cap is within it too.
std::optional<std::string> fix_subtitle_text(std::string_view bytes);

} // namespace vexa::subtitles
