/*
 * Checks the path of a thumbnail request: its address is parsed into a picture address and a
 * width, the width is rounded to a class, and both name the cache entry. The response tests then
 * cover how the content type is read from the stored bytes and how a responder answers. Most tests
 * are tables of edge cases, so a new rule usually means a new row. None of them fetches a picture.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "thumbs/image_address.h"
#include "thumbs/image_response.h"
#include "util/digest.h"

namespace vexa::thumbs {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

const std::string LOGO = "https://img.example/logo.png";
// This is the address above with its colon and slashes percent-encoded, so the two must be changed
// together.
const std::string LOGO_ENCODED = "https%3A%2F%2Fimg.example%2Flogo.png";

TEST(ImageAddress, ReadsTheQueryAsTheHandlerMust)
{
    struct Case {
        std::string address;
        std::optional<std::string> url; // nullopt: refused
        std::uint32_t width = 0;
    };
    // A width must fit in 32 bits, so 4294967295 passes and the next number is refused. One
    // leading plus is allowed, but a minus, a fraction or an empty value is not. The order of the
    // two keys does not matter.
    const Case cases[] = {
        { "devodor://localhost/t?w=150&u=" + LOGO_ENCODED, LOGO, 150 },
        // Only the query counts: host, path and the http form lead to the same picture.
        { "http://devodor.localhost/anything?u=" + LOGO_ENCODED + "&w=96", LOGO, 96 },
        { "devodor://localhost/t?w=+200&u=" + LOGO_ENCODED, LOGO, 200 },
        { "devodor://localhost/t?w=4294967295&u=" + LOGO_ENCODED, LOGO, 4294967295u },
        { "devodor://localhost/t?w=4294967296&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t?w=-1&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t?w=1.5&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t?w=&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t?w=++1&u=" + LOGO_ENCODED, std::nullopt },
        // The last value decides, and an unreadable one clears an earlier good one.
        { "devodor://localhost/t?w=100&w=abc&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t?w=abc&w=100&u=" + LOGO_ENCODED, LOGO, 100 },
        { "devodor://localhost/t?w=1&u=http%3A%2F%2Fa&u=" + LOGO_ENCODED, LOGO, 1 },
        // Every piece must hold "=".
        { "devodor://localhost/t?w=100&u=" + LOGO_ENCODED + "&", std::nullopt },
        { "devodor://localhost/t?w=100&&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t?&w=100&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t?v2&w=100&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t", std::nullopt },
        { "devodor://localhost/t?", std::nullopt },
        // Keys are exact; other keys are ignored.
        { "devodor://localhost/t?W=100&u=" + LOGO_ENCODED, std::nullopt },
        { "devodor://localhost/t?v=3&ww=1&w=100&u=" + LOGO_ENCODED, LOGO, 100 },
        // Only lowercase http and https addresses are fetched.
        { "devodor://localhost/t?w=100&u=HTTPS%3A%2F%2Fimg.example%2Fa.png", std::nullopt },
        { "devodor://localhost/t?w=100&u=ftp%3A%2F%2Fimg.example%2Fa.png", std::nullopt },
        { "devodor://localhost/t?w=100&u=data%3Aimage%2Fpng%3Bbase64%2CAAAA", std::nullopt },
        { "devodor://localhost/t?w=100&u=file%3A%2F%2F%2Fetc%2Fpasswd", std::nullopt },
        { "devodor://localhost/t?w=100", std::nullopt },
        // A "%" without two hex digits and "+" pass through; bytes that are not UTF-8 fail.
        { "devodor://localhost/t?w=1&u=http://a/%zz+b%4", "http://a/%zz+b%4", 1 },
        { "devodor://localhost/t?w=1&u=http://a/%C3%A9", "http://a/\xC3\xA9", 1 },
        { "devodor://localhost/t?w=1&u=http://a/%FF", std::nullopt },
        { "devodor://localhost/t?w=1&u=http://a/%C3", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto parsed = parse_image_address(c.address);
        // A mismatch stops the test here, because the branch below reads the expected address and
        // could not do so for a refused row.
        ASSERT_EQ(parsed.has_value(), c.url.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->url, *c.url);
            EXPECT_EQ(parsed->width, c.width);
        } else {
            // All kinds of refusal share one code, so the caller cannot tell a bad width from a
            // bad address.
            EXPECT_EQ(parsed.error().code, ThumbErrorCode::BadAddress);
        }
    }
}

TEST(ImageAddress, MapsWidthsToTheirClass)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t bucket;
    };
    // Each width goes to the smallest class that is at least as large: 96 stays 96, while 97
    // already becomes 160. Zero falls into the lowest class, and anything above 800 is capped
    // there, so few sizes of one picture are stored.
    const Case cases[] = { { 0, 96 }, { 96, 96 }, { 97, 160 }, { 160, 160 }, { 161, 240 }, { 240, 240 },
        { 241, 320 }, { 321, 400 }, { 401, 480 }, { 480, 480 }, { 481, 640 }, { 640, 640 }, { 641, 800 },
        { 800, 800 }, { 4000, 800 }, { 4294967295u, 800 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(width_bucket(c.width), c.bucket);
    }
}

TEST(ImageAddress, EntriesAreNamedByTheDecodedAddressInsideTheFolder)
{
    const std::filesystem::path folder = "/cache/thumbs";
    auto parsed = parse_image_address("devodor://localhost/t?w=150&u=" + LOGO_ENCODED);
    ASSERT_TRUE(parsed);
    const auto path = cache_entry_path(folder, parsed->url, width_bucket(parsed->width));
    // Twelve bytes of the digest give 24 hex digits. The first two also name the sub-folder, and
    // the class ends the file name, so a requested width of 150 ends in -160.
    const std::string digest = util::digest_hex_prefix(LOGO, 12);
    EXPECT_EQ(path, folder / digest.substr(0, 2) / (digest + "-160"));
    // Digesting the encoded form gives another name, so callers must pass the decoded address or
    // one picture would be stored twice.
    EXPECT_NE(path, cache_entry_path(folder, LOGO_ENCODED, 160));

    // Known digest, so a change of hash or length shows: SHA-256("abc") starts ba7816bf8f01cfea414140de.
    EXPECT_EQ(cache_entry_path(folder, "abc", 96), folder / "ba" / "ba7816bf8f01cfea414140de-96");

    // Two classes of one address share a sub-folder; nothing in an address reaches the path.
    EXPECT_EQ(
        cache_entry_path(folder, LOGO, 160).parent_path(), cache_entry_path(folder, LOGO, 240).parent_path());
    // The literals carry their length, so the text after the embedded zero byte is part of the
    // input too.
    for (std::string_view hostile : { "http://a/../../../../etc/passwd"sv, "http://a/\0/x"sv, "/../x"sv }) {
        const auto entry = cache_entry_path(folder, hostile, 800);
        // Going up twice must reach the cache folder itself, which shows that the entry lies
        // exactly one folder deep.
        EXPECT_EQ(entry.parent_path().parent_path(), folder) << hostile;
        // The name is always the 24 digits plus the four characters of -800, whatever the address
        // holds.
        EXPECT_EQ(entry.filename().string().size(), 24u + 4u) << hostile;
    }
}

TEST(ImageResponse, TypeComesFromTheFirstBytes)
{
    struct Case {
        std::string bytes;
        std::string_view type;
    };
    // Two bytes are enough for JPEG and three for GIF. WebP needs RIFF at the start and WEBP at
    // byte 8, after the four size bytes, so a WAVE file with the same start is not taken for a
    // picture. SVG text and empty input get the general type. Strings with zero bytes need an
    // explicit length or the s suffix, or they would end early.
    const Case cases[] = {
        { std::string("\xFF\xD8\xFF\xE0", 4), "image/jpeg" },
        { std::string("\xFF\xD8", 2), "image/jpeg" },
        { "GIF89a....", "image/gif" },
        { "GIF", "image/gif" },
        { "\x89PNG\r\n\x1a\n", "image/png" },
        { "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp" },
        { "RIFF\x10\x00\x00\x00WEBP"s, "image/webp" },
        { "RIFF\x10\x00\x00\x00WAVE"s, "application/octet-stream" },
        { "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "application/octet-stream" },
        { std::string("\xFF", 1), "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto response = image_response(c.bytes);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.bytes);
        // The count is checked first because the lines below index the headers, which also fixes
        // their order.
        ASSERT_EQ(response.headers.size(), 3u);
        EXPECT_EQ(
            response.headers[0], (std::pair<std::string, std::string>("Content-Type", std::string(c.type))));
        EXPECT_EQ(response.headers[1].second, "max-age=31536000, immutable");
        EXPECT_EQ(response.headers[2].second, "*");
    }
    const auto missing = not_found_response();
    EXPECT_EQ(missing.status, 404);
    // Unlike a found picture, the 404 carries no header that would let it be cached for a year.
    EXPECT_TRUE(missing.headers.empty());
    EXPECT_TRUE(missing.body.empty());
}

TEST(ImageResponder, AnswersExactlyOnceEvenWhenDropped)
{
    std::vector<int> answers;
    {
        ImageResponder dropped([&](ImageResponse response) { answers.push_back(response.status); });
        // The duty to answer moves along with the callback, so the object left behind must stay
        // silent when it is destroyed.
        ImageResponder moved = std::move(dropped);
        ImageResponder answered([&](ImageResponse response) { answers.push_back(response.status); });
        answered.respond(image_response("GIF"));
        // The second answer is ignored, because this responder has already used its one reply.
        answered.respond(image_response("GIF"));
    }
    // The 200 comes first, from the explicit answer. The 404 follows at the end of the block, when
    // the moved responder is destroyed without having answered.
    EXPECT_EQ(answers, (std::vector<int> { 200, 404 }));
}

} // namespace
} // namespace vexa::thumbs
