// Test pictures made at run time with libvips (no sample files): plain colour JPEGs, PNGs
// with or without alpha, GIFs and WebPs of any size, and a PNG that only claims a huge size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <vips/vips.h>
#include <zlib.h>

namespace vexa::test {

enum class PictureFormat { Jpeg, Png, Gif, Webp };

// A picture of one colour per band (uint8 samples; bands 1..4, alpha last when 2 or 4).
inline std::string make_picture(PictureFormat format, int width, int height, int bands = 3)
{
    static const bool ready = VIPS_INIT("vexa-tests") == 0;
    if (!ready)
        return {};
    VipsImage* black = nullptr;
    VipsImage* image = nullptr;
    vips_black(&black, width, height, "bands", bands, nullptr);
    // Alpha (the last band of 2 or 4) is half opaque: encoders drop an alpha band that is
    // opaque everywhere.
    double add[4] = { 200, 40, 30, 128 };
    if (bands == 2)
        add[1] = 128;
    double times[4] = { 1, 1, 1, 1 };
    vips_linear(black, &image, times, add, bands, "uchar", TRUE, nullptr);
    g_object_unref(black);
    if (bands >= 3)
        image->Type = VIPS_INTERPRETATION_sRGB;
    else
        image->Type = VIPS_INTERPRETATION_B_W;
    void* buffer = nullptr;
    std::size_t size = 0;
    switch (format) {
    case PictureFormat::Jpeg:
        vips_jpegsave_buffer(image, &buffer, &size, "Q", 90, nullptr);
        break;
    case PictureFormat::Png:
        vips_pngsave_buffer(image, &buffer, &size, nullptr);
        break;
    case PictureFormat::Gif:
        vips_gifsave_buffer(image, &buffer, &size, nullptr);
        break;
    case PictureFormat::Webp:
        vips_webpsave_buffer(image, &buffer, &size, nullptr);
        break;
    }
    g_object_unref(image);
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

// Width and height of a picture's bytes, {0, 0} when it does not decode; and whether it
// has an alpha channel.
struct PictureInfo {
    int width = 0;
    int height = 0;
    int bands = 0;
    bool alpha = false;
};

inline PictureInfo picture_info(const std::string& bytes)
{
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (image == nullptr) {
        vips_error_clear();
        return {};
    }
    PictureInfo info { image->Xsize, image->Ysize, image->Bands, vips_image_hasalpha(image) != 0 };
    g_object_unref(image);
    return info;
}

namespace detail {
inline void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

inline void put_chunk(std::string& out, std::string_view type, std::string_view data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put_u32(out,
        static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}
} // namespace detail

// A valid PNG head claiming width × height RGB pixels, with a few bytes of image data: what
// a hostile server sends to make a decoder allocate gigabytes.
inline std::string make_png_claiming(std::uint32_t width, std::uint32_t height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string head;
    detail::put_u32(head, width);
    detail::put_u32(head, height);
    head += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, no interlace
    detail::put_chunk(png, "IHDR", head);
    // One deflated row of zeros; the rest is missing.
    std::string row(1 + 3 * 64, '\0');
    uLongf size = compressBound(static_cast<uLong>(row.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(row.data()),
        static_cast<uLong>(row.size()));
    packed.resize(size);
    detail::put_chunk(png, "IDAT", packed);
    detail::put_chunk(png, "IEND", "");
    return png;
}

} // namespace vexa::test
