// The picture addresses of the image scheme ("devodor://localhost/t?w=240&u=https%3A..."):
// reading the query, the width classes, and where each picture's cache entry lives. Pure
// functions; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "thumbs/thumbs_error.h"
#include "util/expected.h"

namespace vexa::thumbs {

// What a scheme address asks for: the picture's own address (always http:// or https://,
// lowercase) and the width in device pixels the page will draw it at.
struct ImageAddress {
    std::string url;
    std::uint32_t width = 0;
};

// Reads the query of a scheme address (the text after "?"; the whole address may be given).
// Pieces are split at every "&", each must hold "="; "w" is an unsigned 32-bit decimal
// (optional "+"), "u" is percent-decoded and must be UTF-8; the last of each key decides,
// and an unreadable later value clears an earlier good one. Fails with BadAddress.
[[nodiscard]] Result<ImageAddress, ThumbError> parse_image_address(std::string_view address);

// The width class of a requested width: 96, 160, 240, 320, 400, 480, 640 or 800.
std::uint32_t width_bucket(std::uint32_t width);

// <folder>/<d>/<h>-<bucket>: h is the first 12 bytes of SHA-256 over the address as 24
// lower-case hex digits, d its first two. Only hex digits and the bucket come from the
// address, so no address can name a file outside the folder.
std::filesystem::path cache_entry_path(
    const std::filesystem::path& folder, std::string_view url, std::uint32_t bucket);

} // namespace vexa::thumbs
