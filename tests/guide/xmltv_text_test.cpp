#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "guide/xmltv_text.h"

namespace vexa::guide {
namespace {

// 2024-01-31 00:00:00 UTC in Unix milliseconds.
constexpr std::int64_t JAN_31 = 1'706'659'200'000;
constexpr std::int64_t HOUR = 3'600'000;
constexpr std::int64_t MINUTE = 60'000;

TEST(XmltvTime, ReadsDatesOffsetsAndRefusesWhatIsNotThere)
{
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        { "20240131", JAN_31 },
        { "2024013119", JAN_31 + 19 * HOUR },
        { "202401311930", JAN_31 + 19 * HOUR + 30 * MINUTE },
        { "20240131193000", JAN_31 + 19 * HOUR + 30 * MINUTE },
        { "20240131193000999", JAN_31 + 19 * HOUR + 30 * MINUTE }, // digits past the 14th ignored
        { "  20240131193000  ", JAN_31 + 19 * HOUR + 30 * MINUTE },
        { "2024013", std::nullopt }, // seven digits
        { "20240131193000 +0100", JAN_31 + 18 * HOUR + 30 * MINUTE },
        { "20240131193000 -0130", JAN_31 + 21 * HOUR },
        { "20240131193000 0100", JAN_31 + 18 * HOUR + 30 * MINUTE }, // a digit counts as "+"
        { "20240131193000    +0100  ", JAN_31 + 18 * HOUR + 30 * MINUTE },
        { "20240131193000 +01", JAN_31 + 19 * HOUR + 30 * MINUTE }, // too short: ignored
        { "20240131193000 +01x0", std::nullopt },
        { "20240131193000+0100", std::nullopt }, // no space before the offset
        { "20240131193000 +0000", JAN_31 + 19 * HOUR + 30 * MINUTE },
        { "20240230120000", std::nullopt }, // 30 February
        { "20240229120000", JAN_31 + 29 * 24 * HOUR + 12 * HOUR }, // a leap year's 29 February
        { "20230229120000", std::nullopt },
        { "19000229000000", std::nullopt }, // 1900 was no leap year
        { "20240131240000", std::nullopt }, // hour 24
        { "20240131236000", std::nullopt }, // minute 60
        { "20240131235960", std::nullopt }, // leap second
        { "20241301000000", std::nullopt }, // month 13
        { "20240100000000", std::nullopt }, // day 0
        { "19691231235959", -1000 }, // before 1970
        { "null", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_xmltv_time(c.text), c.ms);
    }
}

TEST(XmltvBase64, DecodesOnlyWhatIsPlainlyBase64)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        { "VGhlIEV2ZW5pbmcgTmV3cw==", "The Evening News" }, // 24 characters
        { "SGVsbG8gV29ybGQgSGk/IQ==", "Hello World Hi?!" },
        { "QWJjZGVmZ2hpamtsbW5v", "Abcdefghijklmno" }, // exactly 20 characters
        { "QWJjZGVmZ2hpamtsbW4=", "Abcdefghijklmn" }, // padding counts in the length
        { "QWJjZGVmZ2hpamtsbW5", "QWJjZGVmZ2hpamtsbW5" }, // 19 characters: too short
        { "QWJjZGVmZ2hpamtsbW5vc", "QWJjZGVmZ2hpamtsbW5vc" }, // not a multiple of 4
        { "VGhlIEV2ZW5pbmcg TmV3cw=", "VGhlIEV2ZW5pbmcg TmV3cw=" }, // a space
        { "AAAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAAA" }, // decodes to NUL bytes
        { "VGhlIEV2ZW5pbmcgTmV3cx==", "VGhlIEV2ZW5pbmcgTmV3cx==" }, // stray bits in the last character
        { "VGhlIEV2ZW5pbmc=TmV3cw==", "VGhlIEV2ZW5pbmc=TmV3cw==" }, // padding in the middle
        { "//////////////////////8=", "//////////////////////8=" }, // not UTF-8
        { "VGFiCWFuZApsaW5lcwpoZXJl", "Tab\tand\nlines\nhere" }, // tab and line feed allowed
        { "Breakfast with friends!!", "Breakfast with friends!!" },
        { "Documentary", "Documentary" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(maybe_decode_base64(c.text), c.expected);
    }
}

} // namespace
} // namespace vexa::guide
