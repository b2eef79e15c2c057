/*
 * Checks the step from encoded bytes to thumbnail in memory, with no server or cache. Source
 * pictures are generated, passed to make_thumbnail with a class width, and the outcome is read
 * back: picture_info decodes what succeeded, and the error's code or text is examined for what
 * failed. The pure width and height rules are tested beside the real pipeline, so the two cannot
 * drift apart unnoticed. The tests need no order among themselves, but the last one measures the
 * memory peak of the whole process.
 */
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "picture_maker.h"
#include "thumbs/image_response.h"
#include "thumbs/thumbnail_image.h"

namespace vexa::thumbs {
namespace {

using test::make_picture;
using test::picture_info;
using test::PictureFormat;

TEST(ThumbnailImage, KeepsPicturesCloseToTheClassAndShrinksWiderOnes)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t bucket;
        bool kept;
    };
    // The pairs straddle 1.15 times the class width, which itself still counts as close: 160 ×
    // 1.15 = 184 is kept and 185 is not. For 96 the limit is 110.4, so 110 is kept and 111 shrunk.
    // The 1 pixel picture shows that narrow ones are never enlarged.
    const Case cases[] = { { 184, 160, true }, { 185, 160, false }, { 110, 96, true }, { 111, 96, false },
        { 276, 240, true }, { 277, 240, false }, { 920, 800, true }, { 921, 800, false }, { 1, 96, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " at " << c.bucket);
        EXPECT_EQ(keeps_original_width(c.width, c.bucket), c.kept);
        // The real pipeline agrees: kept pictures come back byte for byte.
        const std::string jpeg = make_picture(PictureFormat::Jpeg, static_cast<int>(c.width), 20);
        auto out = make_thumbnail(jpeg, c.bucket);
        // Stops the test on failure, because the lines below dereference the result.
        ASSERT_TRUE(out) << thumb_error_text(out.error());
        EXPECT_EQ(*out == jpeg, c.kept);
        EXPECT_EQ(picture_info(*out).width, static_cast<int>(c.kept ? c.width : c.bucket));
    }
}

TEST(ThumbnailImage, ShrinksToTheClassWidthKeepingTheAspect)
{
    struct Case {
        PictureSize original;
        std::uint32_t bucket;
        PictureSize shrunk;
    };
    // Every original is wider than 1.15 times its class, so none takes the path that returns the
    // input unchanged. The height never drops to zero: 1 × 96 / 1000 = 0.096 would round to 0 but
    // gives 1.
    const Case cases[] = {
        { { 1000, 1 }, 96, { 96, 1 } },
        { { 1000, 1500 }, 240, { 240, 360 } },
        { { 2000, 3000 }, 160, { 160, 240 } },
        // 333 × 160 / 1000 = 53.28; 1003 × 96 / 1000 = 96.288; halves round away from zero.
        { { 1000, 333 }, 160, { 160, 53 } },
        { { 1000, 1003 }, 96, { 96, 96 } },
        { { 400, 5 }, 160, { 160, 2 } },
        { { 300, 1 }, 160, { 160, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.original.width << "x" << c.original.height << " at " << c.bucket);
        const auto size = shrunk_size(c.original, c.bucket);
        EXPECT_EQ(size.width, c.shrunk.width);
        EXPECT_EQ(size.height, c.shrunk.height);
        const auto out = make_thumbnail(
            make_picture(PictureFormat::Jpeg, int(c.original.width), int(c.original.height)), c.bucket);
        ASSERT_TRUE(out) << thumb_error_text(out.error());
        const auto info = picture_info(*out);
        EXPECT_EQ(info.width, int(c.shrunk.width));
        EXPECT_EQ(info.height, int(c.shrunk.height));
    }
}

TEST(ThumbnailImage, TransparencyDecidesBetweenPngAndJpeg)
{
    struct Case {
        std::string name;
        PictureFormat format;
        int bands;
        std::string_view type;
        bool alpha;
    };
    // At 600 pixels wide all of these exceed the limit for 240 (276), so the output format is
    // chosen anew: a grey PNG without alpha becomes a JPEG, while a GIF becomes a PNG.
    const Case cases[] = {
        { "png with alpha", PictureFormat::Png, 4, "image/png", true },
        { "grey png with alpha", PictureFormat::Png, 2, "image/png", true },
        { "png without alpha", PictureFormat::Png, 3, "image/jpeg", false },
        { "grey png", PictureFormat::Png, 1, "image/jpeg", false },
        { "gif (decodes with alpha)", PictureFormat::Gif, 3, "image/png", true },
        { "webp with alpha", PictureFormat::Webp, 4, "image/png", true },
        { "webp without alpha", PictureFormat::Webp, 3, "image/jpeg", false },
        { "jpeg", PictureFormat::Jpeg, 3, "image/jpeg", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = make_thumbnail(make_picture(c.format, 600, 300, c.bands), 240);
        ASSERT_TRUE(out) << thumb_error_text(out.error());
        // The type is read from the output bytes, so it shows what was really encoded.
        EXPECT_EQ(sniff_content_type(*out), c.type);
        const auto info = picture_info(*out);
        EXPECT_EQ(info.width, 240);
        EXPECT_EQ(info.height, 120);
        EXPECT_EQ(info.alpha, c.alpha);
        // Without alpha the result is 8-bit RGB, grey sources included.
        if (!c.alpha) {
            EXPECT_EQ(info.bands, 3);
        }
    }
}

TEST(ThumbnailImage, DecodingIsTheOnlyGate)
{
    const std::string jpeg = make_picture(PictureFormat::Jpeg, 120, 80);
    const std::string wide_jpeg = make_picture(PictureFormat::Jpeg, 900, 600);
    struct Case {
        std::string name;
        std::string bytes;
    };
    const Case cases[] = {
        { "empty body (a 204)", "" },
        { "html page", "<!doctype html><html><body>Not here</body></html>" },
        { "svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)" },
        { "only the GIF signature", "GIF" },
        { "truncated small jpeg", jpeg.substr(0, jpeg.size() / 2) },
        { "truncated wide jpeg", wide_jpeg.substr(0, wide_jpeg.size() / 2) },
        { "jpeg signature and noise", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(500, 'x') },
        { "png signature only", "\x89PNG\r\n\x1a\n" },
    };
    for (const auto& c : cases) {
        // The two classes reach both paths: the 120 and 900 pixel JPEGs are too wide for 96 but
        // would be kept at 800 (limit 920). A truncated picture must therefore fail even where no
        // shrinking is needed.
        for (std::uint32_t bucket : { 96u, 800u }) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << bucket);
            const auto out = make_thumbnail(c.bytes, bucket);
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().code, ThumbErrorCode::Undecodable);
            EXPECT_FALSE(thumb_error_text(out.error()).empty());
        }
    }
}

long peak_rss_kib()
{
    // On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so a difference of
    // two readings shows only growth beyond the earlier peak.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ThumbnailImage, RefusesPicturesThatWouldNeedMoreThan512MiBBeforeDecoding)
{
    // 20,000 × 20,000 RGB would be 1.2 GB decoded; 13,000 × 13,000 is 507 MB and passes the
    // size check (then fails, since its data is missing).
    const long before = peak_rss_kib();
    for (std::uint32_t bucket : { 96u, 800u }) {
        const auto huge = make_thumbnail(test::make_png_claiming(20'000, 20'000), bucket);
        ASSERT_FALSE(huge);
        EXPECT_EQ(huge.error().code, ThumbErrorCode::Undecodable);
        // Other undecodable input carries the same code, so only the text tells a refusal by size.
        EXPECT_NE(thumb_error_text(huge.error()).find("512 MiB"), std::string::npos)
            << thumb_error_text(huge.error());
    }
    const auto under = make_thumbnail(test::make_png_claiming(13'000, 13'000), 800);
    ASSERT_FALSE(under);
    EXPECT_EQ(thumb_error_text(under.error()).find("512 MiB"), std::string::npos);
    // The margin is 100 MiB in KiB, far below the 507 MB that the smaller claim alone would take.
    EXPECT_LT(peak_rss_kib() - before, 100 * 1024) << "decoding claimed sizes must not allocate them";
}

} // namespace
} // namespace vexa::thumbs
