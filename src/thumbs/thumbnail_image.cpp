#include "thumbs/thumbnail_image.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "thumbs/image_module.h"
#include "thumbs/image_response.h"

namespace vexa::thumbs {
namespace {

constexpr const char* LOG_TARGET = "vizuzidevadovizud_eri::thumbs";

std::atomic<const ImageModule*> s_loaded = nullptr;

// The folder of the running executable ("" when /proc is not mounted).
std::filesystem::path executable_folder()
{
    std::array<char, 4096> path {};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return {};
    return std::filesystem::path(std::string(path.data(), static_cast<std::size_t>(length))).parent_path();
}

// Beside the executable in a build folder; in an installed tree, in the folder the install
// rules put it in (VEXA_IMAGE_MODULE_DIR, relative to the executable's folder).
struct Loaded {
    const ImageModule* module = nullptr;
    std::string failure;
};

Loaded load_module()
{
    const std::filesystem::path folder = executable_folder();
    std::vector<std::filesystem::path> candidates { folder / IMAGE_MODULE_FILE };
#ifdef VEXA_IMAGE_MODULE_DIR
    candidates.push_back(folder / VEXA_IMAGE_MODULE_DIR / IMAGE_MODULE_FILE);
#endif
    std::string failure = "the picture module was not found";
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error))
            continue;
        // Never closed: libvips keeps threads and caches for the process's life.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* text = dlerror();
            failure = text != nullptr ? text : "the picture module did not load";
            continue;
        }
        using Entry = const ImageModule* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(handle, IMAGE_MODULE_ENTRY));
        const ImageModule* module = entry != nullptr ? entry() : nullptr;
        if (module == nullptr || module->version != IMAGE_MODULE_VERSION) {
            failure = "the picture module at " + candidate.string() + " is of another version";
            continue;
        }
        return { module, {} };
    }
    return { nullptr, failure };
}

Result<const ImageModule*, ThumbError> image_module()
{
    static const Loaded loaded = [] {
        Loaded result = load_module();
        if (result.module == nullptr)
            diagnostics::log_error(LOG_TARGET, "no thumbnails: {}", result.failure);
        s_loaded = result.module;
        return result;
    }();
    if (loaded.module == nullptr)
        return std::unexpected(ThumbError { ThumbErrorCode::Undecodable, loaded.failure });
    return loaded.module;
}

// Only these four decoders are reachable: the bytes pick one by their signature, so no
// other decoder that libvips may carry (SVG, PDF, ImageMagick) ever sees outside data.
Result<PictureFormat, ThumbError> format_of(std::string_view bytes)
{
    const auto type = sniff_content_type(bytes);
    if (type == "image/jpeg")
        return PictureFormat::Jpeg;
    if (type == "image/png")
        return PictureFormat::Png;
    if (type == "image/gif")
        return PictureFormat::Gif;
    if (type == "image/webp")
        return PictureFormat::Webp;
    return std::unexpected(
        ThumbError { ThumbErrorCode::Undecodable, "not a JPEG, PNG, GIF or WebP picture" });
}

} // namespace

void release_thread_buffers()
{
    if (const ImageModule* module = s_loaded.load())
        module->release_thread_buffers();
}

Result<std::string, ThumbError> make_thumbnail(std::string bytes, std::uint32_t bucket)
{
    const PictureFormat format = VEXA_TRY(format_of(bytes));
    const ImageModule* module = VEXA_TRY(image_module());
    return module->make_thumbnail(std::move(bytes), format, bucket);
}

} // namespace vexa::thumbs
