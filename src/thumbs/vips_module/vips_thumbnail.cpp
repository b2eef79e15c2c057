// The picture work that needs libvips, built as a module of its own (libvexa_image.so) and
// loaded by the core on the first thumbnail: libvips brings some sixty shared libraries, which
// every start of the player and of vexa-dev would otherwise map and relocate. The core has
// already picked the format from the bytes' signature.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>

#include <glib.h>
#include <vips/vips.h>

#include "thumbs/image_module.h"

namespace vexa::thumbs {
namespace {

constexpr int JPEG_QUALITY = 84;

struct ImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageHolder = std::unique_ptr<VipsImage, ImageUnref>;

struct GFreeBuffer {
    void operator()(void* data) const { g_free(data); }
};

std::atomic<bool> s_vips_started = false;

bool vips_ready()
{
    static const bool ready = [] {
        if (VIPS_INIT("vexa-player") != 0)
            return false;
        s_vips_started = true;
        // Cached operations would keep decoded pictures (and their source buffers) alive
        // after the job; every job is new, so nothing would be reused anyway.
        vips_cache_set_max(0);
        return true;
    }();
    return ready;
}

// libvips keeps one error buffer for the process; its text is for the debug log only, so
// lines of another thread's failure mixed in do no harm.
ThumbError vips_failure(ThumbErrorCode code, std::string_view what)
{
    std::unique_ptr<char, GFreeBuffer> text(vips_error_buffer_copy());
    std::string detail(what);
    if (text && *text.get() != '\0') {
        detail += ": ";
        detail += text.get();
        while (!detail.empty() && detail.back() == '\n')
            detail.pop_back();
    }
    return ThumbError { code, std::move(detail) };
}

// True when an end-of-image marker follows the last start-of-scan: inside scan data every
// 0xFF byte is followed by 0x00 or a restart marker, so the pair FF D9 there is the real end.
bool jpeg_has_end(std::string_view bytes)
{
    const auto scan = bytes.rfind("\xFF\xDA");
    return scan != std::string_view::npos && bytes.find("\xFF\xD9", scan + 2) != std::string_view::npos;
}

// A lazily decoded picture over `bytes`, which must outlive it. Sequential access lets the
// decoder stream rows instead of holding the whole picture; a truncated file fails.
Result<ImageHolder, ThumbError> open_picture(std::string_view bytes, PictureFormat format, int jpeg_shrink)
{
    VipsImage* image = nullptr;
    int failed = -1;
    const auto access = VIPS_ACCESS_SEQUENTIAL;
    const auto fail_on = VIPS_FAIL_ON_TRUNCATED;
    void* data = const_cast<char*>(bytes.data());
    switch (format) {
    case PictureFormat::Jpeg:
        failed = vips_jpegload_buffer(
            data, bytes.size(), &image, "access", access, "fail_on", fail_on, "shrink", jpeg_shrink, nullptr);
        break;
    case PictureFormat::Png:
        failed
            = vips_pngload_buffer(data, bytes.size(), &image, "access", access, "fail_on", fail_on, nullptr);
        break;
    case PictureFormat::Gif:
        failed
            = vips_gifload_buffer(data, bytes.size(), &image, "access", access, "fail_on", fail_on, nullptr);
        break;
    case PictureFormat::Webp:
        failed
            = vips_webpload_buffer(data, bytes.size(), &image, "access", access, "fail_on", fail_on, nullptr);
        break;
    }
    if (failed != 0 || image == nullptr)
        return std::unexpected(vips_failure(ThumbErrorCode::Undecodable, "cannot decode picture"));
    return ImageHolder(image);
}

// Decodes every pixel (and throws the result away), so that a damaged picture fails here.
Result<void, ThumbError> decode_fully(VipsImage* image)
{
    double average = 0;
    if (vips_avg(image, &average, nullptr) != 0)
        return std::unexpected(vips_failure(ThumbErrorCode::Undecodable, "cannot decode picture"));
    return {};
}

Result<ImageHolder, ThumbError> step(int failed, VipsImage* out, ThumbErrorCode code, std::string_view what)
{
    if (failed != 0 || out == nullptr)
        return std::unexpected(vips_failure(code, what));
    return ImageHolder(out);
}

Result<std::string, ThumbError> encode(VipsImage* image)
{
    void* buffer = nullptr;
    std::size_t size = 0;
    int failed = 0;
    if (vips_image_hasalpha(image)) {
        // Kept as it is, channel layout and bit depth included.
        failed = vips_pngsave_buffer(image, &buffer, &size, "strip", TRUE, nullptr);
    } else {
        VipsImage* rgb = nullptr;
        failed = vips_colourspace(image, &rgb, VIPS_INTERPRETATION_sRGB, nullptr);
        auto srgb = VEXA_TRY(step(failed, rgb, ThumbErrorCode::Encode, "cannot convert to RGB"));
        VipsImage* eight = nullptr;
        failed = vips_cast_uchar(srgb.get(), &eight, nullptr);
        auto bytes = VEXA_TRY(step(failed, eight, ThumbErrorCode::Encode, "cannot convert to 8 bits"));
        failed = vips_jpegsave_buffer(bytes.get(), &buffer, &size, "Q", JPEG_QUALITY, "subsample_mode",
            VIPS_FOREIGN_SUBSAMPLE_OFF, "optimize_coding", FALSE, "interlace", FALSE, "strip", TRUE, nullptr);
    }
    std::unique_ptr<void, GFreeBuffer> owned(buffer);
    if (failed != 0 || buffer == nullptr)
        return std::unexpected(vips_failure(ThumbErrorCode::Encode, "cannot encode picture"));
    return std::string(static_cast<const char*>(buffer), size);
}

void release_thread_buffers()
{
    if (s_vips_started)
        vips_thread_shutdown();
}

Result<std::string, ThumbError> make_thumbnail(std::string bytes, PictureFormat format, std::uint32_t bucket)
{
    if (!vips_ready())
        return std::unexpected(
            ThumbError { ThumbErrorCode::Undecodable, "the picture decoder did not start" });
    // libjpeg only warns about a file that ends inside its image data, and libvips does not
    // reliably turn that warning into a failure when decoding at reduced scale.
    if (format == PictureFormat::Jpeg && !jpeg_has_end(bytes))
        return std::unexpected(ThumbError { ThumbErrorCode::Undecodable, "truncated JPEG" });
    ImageHolder header = VEXA_TRY(open_picture(bytes, format, 1));
    const PictureSize original { static_cast<std::uint32_t>(vips_image_get_width(header.get())),
        static_cast<std::uint32_t>(vips_image_get_height(header.get())) };
    if (VIPS_IMAGE_SIZEOF_IMAGE(header.get()) > DECODE_LIMIT_BYTES)
        return std::unexpected(
            ThumbError { ThumbErrorCode::Undecodable, "picture would need more than 512 MiB to decode" });

    if (keeps_original_width(original.width, bucket)) {
        VEXA_TRY_VOID(decode_fully(header.get()));
        header.reset(); // it reads from `bytes`, which is handed on now
        return bytes;
    }

    // A JPEG decodes at 1/2, 1/4 or 1/8 scale almost for free (the decoder averages in the
    // frequency domain), which leaves the box reduction a far smaller picture to average.
    // Both sides must stay at least as long as the target's: libvips' box reduction fails
    // on a picture that the decoder already made shorter than that (a 1000 × 1 strip).
    const PictureSize target = shrunk_size(original, bucket);
    std::uint32_t shrink = 1;
    while (format == PictureFormat::Jpeg && shrink < 8 && original.width / (shrink * 2) >= target.width
        && original.height / (shrink * 2) >= target.height)
        shrink *= 2;
    header.reset();
    ImageHolder picture = VEXA_TRY(open_picture(bytes, format, static_cast<int>(shrink)));
    // Never below 1: the shrink-on-load above keeps the picture at least as large as the target.
    const double across
        = std::max(1.0, static_cast<double>(vips_image_get_width(picture.get())) / target.width);
    const double down
        = std::max(1.0, static_cast<double>(vips_image_get_height(picture.get())) / target.height);
    VipsImage* out = nullptr;
    const int failed = vips_shrink(picture.get(), &out, across, down, nullptr);
    ImageHolder reduced = VEXA_TRY(step(failed, out, ThumbErrorCode::Undecodable, "cannot shrink picture"));
    // The small result is made in memory first: a decoding failure (a truncated file) then
    // fails here for certain, where the encoders may only warn about it.
    ImageHolder made(vips_image_new_memory());
    if (!made || vips_image_write(reduced.get(), made.get()) != 0)
        return std::unexpected(vips_failure(ThumbErrorCode::Undecodable, "cannot decode picture"));
    return encode(made.get());
}

constexpr ImageModule MODULE { IMAGE_MODULE_VERSION, &make_thumbnail, &release_thread_buffers };

} // namespace
} // namespace vexa::thumbs

extern "C" __attribute__((visibility("default"))) const vexa::thumbs::ImageModule* vexa_image_module()
{
    return &vexa::thumbs::MODULE;
}
