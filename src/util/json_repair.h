// Two things providers send inside otherwise well-formed JSON that the JSON library refuses,
// failing the whole answer for one value: a \u escape of a lone UTF-16 surrogate (a text cut
// between the two halves of an emoji) and a number beyond the range of a double (1e400).
// These are rewritten where they stand, every other byte kept in its place: the escape
// becomes \ufffd, as stray bytes that are not UTF-8 are read, and the number becomes null
// padded with spaces, which the readers of provider values take as a value not given. Text
// that is not JSON for any other reason is left for the parser to refuse. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::util {

// Rewrites the text in place; answers the number of values rewritten.
std::size_t repair_json_values(std::string& text);

// The rewritten copy of the text, or nothing when it needs no rewriting.
[[nodiscard]] std::optional<std::string> repaired_json_values(std::string_view text);

} // namespace vexa::util
