// Turning downloaded picture bytes into what the cache stores for one width class: the bytes
// themselves when the picture is already close to that width, else a box-reduced copy (PNG
// when it has transparency, JPEG quality 84 without chroma subsampling otherwise). Decoding
// is the only gate on what is stored: anything that is not a JPEG, PNG, GIF or WebP picture
// which decodes in full fails. Any thread may call these; the picture module (libvips) is
// loaded and set up on first use.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "thumbs/thumbs_error.h"
#include "util/expected.h"

namespace vexa::thumbs {

// A picture whose decoded pixels would take more than this is refused before decoding, so
// a small file claiming huge dimensions cannot exhaust memory.
inline constexpr std::size_t DECODE_LIMIT_BYTES = 512ull * 1024 * 1024;

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// True when a picture this wide is stored unchanged for the class: at most 1.15 times the
// class wide (in single precision, so 160 keeps up to 184 and 96 up to 110).
inline bool keeps_original_width(std::uint32_t width, std::uint32_t bucket)
{
    constexpr float KEEP_FACTOR = 1.15f;
    return static_cast<float>(width) <= static_cast<float>(bucket) * KEEP_FACTOR;
}

// The shrunk size: the class's width and the height in proportion, rounded half away from
// zero and never below 1.
inline PictureSize shrunk_size(PictureSize original, std::uint32_t bucket)
{
    const double ratio
        = static_cast<double>(bucket) / static_cast<double>(std::max<std::uint32_t>(original.width, 1));
    const auto scaled = [&](std::uint32_t length) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(length) * ratio)));
    };
    return { scaled(original.width), scaled(original.height) };
}

// Frees what libvips keeps for the calling thread; called by a thread that made thumbnails
// as it ends. Does nothing when the picture module was never loaded.
void release_thread_buffers();

// The bytes to store and serve for the class, or Undecodable / Encode.
[[nodiscard]] Result<std::string, ThumbError> make_thumbnail(std::string bytes, std::uint32_t bucket);

} // namespace vexa::thumbs
