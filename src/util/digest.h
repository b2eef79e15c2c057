// Short stable digests of texts, for names that must come out the same on every run and every
// device (local copy names, sync identities, picture cache entries). Pure; any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::util {

// SHA-256 of the text's bytes; the first `bytes` bytes (at most 32) as lower-case
// hexadecimal digits, two per byte.
std::string digest_hex_prefix(std::string_view text, std::size_t bytes);

// SHA-256 of the text's bytes; the first 8 bytes as 16 lower-case hexadecimal digits.
std::string short_digest_hex(std::string_view text);

} // namespace vexa::util
