// The boundary between the core and the picture module (libvexa_image.so, the only code that
// links libvips). The module is built from the same sources by the same compiler, so the table
// passes C++ types; its version is checked before use. The core loads it on the first
// thumbnail (thumbnail_image.cpp) and never unloads it.
#pragma once

#include <cstdint>
#include <string>

#include "thumbs/thumbnail_image.h"
#include "thumbs/thumbs_error.h"
#include "util/expected.h"

namespace vexa::thumbs {

// The formats the cache takes, picked by the core from the bytes' signature; the module
// reaches only these four decoders.
enum class PictureFormat { Jpeg, Png, Gif, Webp };

inline constexpr int IMAGE_MODULE_VERSION = 1;

struct ImageModule {
    int version;
    // As make_thumbnail in thumbnail_image.h, for bytes of the given format.
    Result<std::string, ThumbError> (*make_thumbnail)(
        std::string bytes, PictureFormat format, std::uint32_t bucket);
    // Frees what libvips keeps for the calling thread.
    void (*release_thread_buffers)();
};

// The module's one exported symbol.
inline constexpr const char* IMAGE_MODULE_ENTRY = "vexa_image_module";
inline constexpr const char* IMAGE_MODULE_FILE = "libvexa_image.so";

} // namespace vexa::thumbs
