/*
 * Checks by tables of cases how JSON is read into Bounds and LoadOptions, how a rectangle becomes
 * device pixels and margin ratios, and which player properties and values get through. The tables
 * share one pattern: a loop names the current case with SCOPED_TRACE, so a failure shows its
 * input, and then compares result or error text exactly. Reading comes before computing, as in the
 * cache test, where the JSON is first read into options and these then give the cache length. The
 * tests share no state, so they can run in any order.
 */
#include <limits>

#include <gtest/gtest.h>

#include "util/json_read.h"
#include "player/player_load.h"
#include "player/player_view.h"

namespace vexa::player {
namespace {

using Json = nlohmann::json;

TEST(Bounds, ReadsObjectsAndArraysOfThirtyTwoBitIntegers)
{
    struct Case {
        Json json;
        std::optional<std::string> error; // none: read
    };
    // A number with a fraction part is refused even when it is whole, so 10.0 fails like 10.5. The
    // wording depends on the fault: 2147483648 is an integer one above the 32-bit maximum and
    // gives "invalid value", while a float or a string gives "invalid type". Both ends of the
    // range are read, and so is a negative width, so code that uses Bounds can't count on positive
    // sizes.
    const Case cases[] = {
        { { { "x", 0 }, { "y", 0 }, { "width", 1280 }, { "height", 760 }, { "extra", "ignored" } },
            std::nullopt },
        { Json::array({ 0, 0, 640, 360 }), std::nullopt },
        { { { "x", -5 }, { "y", 2147483647 }, { "width", -2147483648LL }, { "height", 1 } }, std::nullopt },
        { { { "x", 10.5 }, { "y", 0 }, { "width", 1 }, { "height", 1 } },
            "invalid type: floating point 10.5, expected a 32-bit signed integer" },
        { { { "x", 10.0 }, { "y", 0 }, { "width", 1 }, { "height", 1 } },
            "invalid type: floating point 10.0, expected a 32-bit signed integer" },
        { { { "x", 2147483648LL }, { "y", 0 }, { "width", 1 }, { "height", 1 } },
            "invalid value: integer 2147483648, expected a 32-bit signed integer" },
        { { { "x", 1 }, { "y", 0 }, { "height", 1 } }, "missing field `width`" },
        { { { "x", "1" }, { "y", 0 }, { "width", 1 }, { "height", 1 } },
            "invalid type: string \"1\", expected a 32-bit signed integer" },
        { Json::array({ 0, 0, 640 }), "invalid length 3, expected a Bounds array of 4 elements" },
        { nullptr, "invalid type: null, expected a Bounds object or array" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.dump());
        auto read = util::read_json<Bounds>(c.json);
        if (c.error) {
            // ASSERT leaves the test here, so error() is not asked of a result that holds a value.
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), *c.error);
        } else {
            EXPECT_TRUE(read.has_value()) << read.error();
        }
    }
    // The table only shows that an array is read. Four different numbers at scale 1.0 also fix its
    // order as x, y, width, height, since any swap would change the rectangle.
    auto array = *util::read_json<Bounds>(Json::array({ 1, 2, 640, 360 }));
    EXPECT_EQ(pixel_rect(array, 1.0), (PixelRect { 1, 2, 640, 360 }));
}

TEST(Bounds, ScaleRoundsHalfAwayFromZeroAndSaturates)
{
    struct Case {
        std::int32_t value;
        double scale;
        std::int32_t pixels;
    };
    // 5 * 0.5 is 2.5 and gives 3, and -2.5 gives -3, so halves move away from zero on both sides;
    // 3 * 1.25 is 3.75 and gives 4. Doubling 2147483647 leaves the 32-bit range and stops at its
    // end. Converting an out-of-range or NaN double to an integer is undefined in C++, so these
    // cases need an answer of their own, which for NaN is 0.
    const Case cases[] = {
        { 1280, 2.0, 2560 },
        { 5, 0.5, 3 },
        { -5, 0.5, -3 },
        { 3, 1.25, 4 },
        { 2147483647, 2.0, std::numeric_limits<std::int32_t>::max() },
        { -2147483647, 2.0, std::numeric_limits<std::int32_t>::min() },
        { 7, std::numeric_limits<double>::quiet_NaN(), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(scale_to_pixels(c.value, c.scale), c.pixels);
    }
}

TEST(CoveringMargins, PlaceTheRectangleInsideTheContentArea)
{
    struct Case {
        PixelRect rect;
        std::int32_t width, height;
        MarginRatios margins;
    };
    // Each margin is the gap between the rectangle and one window edge, divided by the window's
    // width or height. In the second row left is 100 / 1000 = 0.1, top 50 / 500 = 0.1, right (1000
    // - 100 - 0) / 1000 = 0.9 and bottom (500 - 50 - 100) / 500 = 0.7. In the third, left would be
    // -0.1 and in the fourth 2, so both ends of the range 0 to 1 are needed.
    const Case cases[] = {
        { { 0, 0, 2560, 1520 }, 2560, 1520, { 0, 0, 0, 0 } },
        { { 100, 50, 0, 100 }, 1000, 500, { 0.1, 0.1, 0.9, 0.7 } }, // width 0: right = (W - x) / W
        { { -100, -50, 1200, 600 }, 1000, 500, { 0, 0, 0, 0 } }, // sticks out: clamped at 0
        { { 2000, 1000, 10, 10 }, 1000, 500, { 1, 1, 0, 0 } }, // past the window: capped at 1
        { { 0, 0, 10, 10 }, 0, 0, { 0, 0, 0, 0 } }, // empty window counts as 1 x 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << " " << c.width << "x" << c.height);
        auto m = covering_margins(c.rect, c.width, c.height);
        // The ratios come from divisions, so they are compared with a tolerance of a few units in
        // the last place and not bit by bit.
        EXPECT_DOUBLE_EQ(m.left, c.margins.left);
        EXPECT_DOUBLE_EQ(m.top, c.margins.top);
        EXPECT_DOUBLE_EQ(m.right, c.margins.right);
        EXPECT_DOUBLE_EQ(m.bottom, c.margins.bottom);
    }
}

TEST(PlayerProperties, OnlyAllowedNamesMayBeSet)
{
    // The bare "sub-" passes while "sub" in the next list does not, so the hyphen counts.
    // "subs-fallback-forced" lacks that prefix and must be let through by itself.
    for (auto name : { "af", "aid", "pause", "volume", "video-aspect-override", "sub-delay", "sub-visibility",
             "sub-", "subs-fallback-forced", "background-color" })
        EXPECT_TRUE(property_allowed(name)) << name;
    // sub-paths is libmpv's other name for sub-file-paths; sub-ass-styles names a file libass
    // reads and sub-fonts-dir (newer libmpv) a folder of fonts; sub-auto loads the files beside
    // the one that plays, and sub-demuxer=edl would read any subtitle as an edit list.
    for (auto name :
        { "sub-files", "sub-file-paths", "sub-file", "glsl-shaders", "Pause", "stream-record", "", "sub",
            "user-agent", "sub-paths", "sub-ass-styles", "sub-fonts-dir", "sub-auto", "sub-demuxer" })
        EXPECT_FALSE(property_allowed(name)) << name;
}

TEST(PlayerProperties, AFilterGraphIsTakenOnlyAsThePageSendsIt)
{
    struct Case {
        std::string name;
        Json value;
        bool allowed;
    };
    // The graph has to match as a whole: a leading space, m=9 in place of m=8 or a second filter
    // after it is enough to refuse it. Empty text and null pass as well. Arrays, objects, numbers
    // and booleans are refused for "af", so a graph can't get in wrapped in another JSON type.
    const Case cases[] = {
        { "af", "@night:lavfi=[dynaudnorm=f=250:g=15:p=0.9:m=8]", true },
        { "af", "", true },
        { "af", nullptr, true },
        // Filters of libmpv's graph write files the stream fills.
        { "af", "lavfi=[ametadata=mode=print:file=/tmp/x]", false },
        { "af", "lavfi=[astats=metadata=1,ametadata=mode=print:file=/tmp/x]", false },
        { "af", "@night:lavfi=[dynaudnorm=f=250:g=15:p=0.9:m=8],lavfi=[ametadata=file=/tmp/x]", false },
        { "af", " @night:lavfi=[dynaudnorm=f=250:g=15:p=0.9:m=8]", false },
        { "af", "@night:lavfi=[dynaudnorm=f=250:g=15:p=0.9:m=9]", false },
        { "af", "dynaudnorm", false },
        { "af", Json::array({ "lavfi=[ametadata=file=/tmp/x]" }), false },
        { "af", Json::object({ { "file", "/tmp/x" } }), false },
        { "af", 1, false },
        { "af", true, false },
        // What the page sends to the other names stays as it is.
        { "sub-font", "Segoe UI", true },
        { "sub-color", "#ffffffff", true },
        { "sub-ass-override", "scale", true },
        { "sub-codepage", "auto", true },
        { "sub-delay", 0.5, true },
        { "sid", "no", true },
        { "volume", 55, true },
        { "hwdec", "auto-safe", true },
        { "alang", "de,ger,deu", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.value.dump());
        EXPECT_EQ(property_value_allowed(c.name, c.value), c.allowed);
    }
}

TEST(LoadOptions, CacheLengthFollowsLiveAndTheWantedBuffer)
{
    struct Case {
        Json options;
        std::string cache;
    };
    // A live stream gets 10 seconds unless a buffer is asked for, and the wish is held between 5
    // and 120: 3 becomes 5, 500 becomes 120 and 7.5 stays. Otherwise 60 is both the default and
    // the least, so 30 becomes 60 while 90 stays. A null bufferSecs counts as none given.
    const Case cases[] = {
        { { { "live", true }, { "bufferSecs", 3 } }, "5" },
        { { { "live", true }, { "bufferSecs", 500 } }, "120" },
        { { { "live", true } }, "10" },
        { { { "live", true }, { "bufferSecs", 7.5 } }, "7.5" },
        { { { "live", false }, { "bufferSecs", 30 } }, "60" },
        { { { "bufferSecs", 90 } }, "90" },
        { { { "bufferSecs", nullptr } }, "60" },
        { Json::object(), "60" },
        { nullptr, "60" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        // Read as an optional, so that JSON null means no options and succeeds; value_or below
        // then supplies the defaults.
        auto options = util::read_json<std::optional<LoadOptions>>(c.options);
        ASSERT_TRUE(options.has_value()) << options.error();
        EXPECT_EQ(number_text(cache_seconds(options->value_or(LoadOptions {}))), c.cache);
    }
}

TEST(LoadOptions, RefusesNullWhereAValueIsRequired)
{
    struct Case {
        Json options;
        std::string error;
    };
    // Leaving out "live" or "headers" is fine, as the empty object above shows, but null is not
    // the same as leaving them out. One wrong element fails the whole header list instead of being
    // dropped.
    const Case cases[] = {
        { { { "live", nullptr } }, "invalid type: null, expected a boolean" },
        { { { "headers", nullptr } }, "invalid type: null, expected an array" },
        { { { "headers", { "A: b", 3 } } }, "invalid type: integer 3, expected a string" },
        { { { "userAgent", 5 } }, "invalid type: integer 5, expected a string" },
        { { { "start", "soon" } }, "invalid type: string \"soon\", expected a number" },
        { Json::array(), "invalid type: an array, expected a LoadOptions object" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        auto options = util::read_json<LoadOptions>(c.options);
        ASSERT_FALSE(options.has_value());
        EXPECT_EQ(options.error(), c.error);
    }
    auto full = *util::read_json<LoadOptions>({ { "headers", { "X-A: 1, 2" } },
        { "referrer", "http://r/" }, { "userAgent", "" }, { "start", 95.5 }, { "unknown", 1 } });
    // The comma inside the header's value must not split it into two entries.
    EXPECT_EQ(full.headers, std::vector<std::string> { "X-A: 1, 2" });
    EXPECT_EQ(full.referrer, "http://r/");
    EXPECT_EQ(full.user_agent, "");
    EXPECT_EQ(number_text(*full.start), "95.5");
}

} // namespace
} // namespace vexa::player
