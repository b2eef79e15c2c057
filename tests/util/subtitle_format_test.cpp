/*
 * Checks how subtitle formats are recognised from their bytes and how SubRip cues without a number
 * get one. subtitle_format answers with a format or nullopt, and numbered_subrip with a changed
 * copy or nullopt. The two meet in the last test, where each numbered copy must still be
 * recognised as SubRip. Two helpers build the UTF-16 texts and the PGS segments that the tables
 * use.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "util/subtitle_format.h"

namespace vexa::util {
namespace {

// Big-endian and little-endian UTF-16 with their byte-order marks.
std::string utf16(std::string_view ascii, bool little)
{
    std::string out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    for (const char c : ascii) {
        // Each character becomes two bytes, one of them zero: "1" is 31 00 in little-endian and 00
        // 31 in big-endian order. This holds for ASCII only, since the high byte is not computed.
        out.push_back(little ? c : '\0');
        out.push_back(little ? '\0' : c);
    }
    return out;
}

// One segment of a Presentation Graphic Stream: "PG", two time stamps, type, data length.
std::string pgs_segment(unsigned char type, std::string_view data)
{
    std::string out = "PG";
    // Both time stamps are left at zero, four bytes each. With "PG", the type and the length, the
    // header comes to 13 bytes.
    out.append(8, '\0');
    out.push_back(static_cast<char>(type));
    // The length is written high byte first, so 11 bytes of data give 00 0B. Two bytes hold at
    // most 65535, and longer data would get a length that does not match it.
    out.push_back(static_cast<char>(data.size() >> 8));
    out.push_back(static_cast<char>(data.size() & 0xFF));
    out.append(data);
    return out;
}

TEST(SubtitleFormat, ReadsTheFormatFromTheBytes)
{
    using enum SubtitleFormat;
    const std::string srt
        = "1\n00:00:01,000 --> 00:00:03,500\nHello\n\n2\n00:00:04,000 --> 00:00:05,000\nBye\n";
    // Five segments with 11, 10, 7, 20 and 0 bytes of data, 113 bytes in all. Because the last one
    // carries no data, the row that drops the final byte cuts into that segment's length field, so
    // the end of the stream has to be examined as well as its start.
    const std::string pgs = pgs_segment(0x16, std::string(11, '\x01'))
        + pgs_segment(0x17, std::string(10, '\0')) + pgs_segment(0x14, std::string(7, '\0'))
        + pgs_segment(0x15, std::string(20, '\x7F')) + pgs_segment(0x80, "");
    struct Case {
        // Shown only in the trace of a failure. It is not passed to subtitle_format, so a row
        // cannot pass because of its name.
        std::string label;
        std::string bytes;
        std::optional<SubtitleFormat> format;
    };
    // Several rows sit just on either side of a limit. Three MicroDVD lines are enough, the style
    // line included, while two are not. Blank lines may come before "[Script Info]" but not before
    // "WEBVTT". Data with NUL bytes is built with an explicit length, since a plain literal would
    // end at the first NUL and leave the MP4 row empty. That row's literal is also split after
    // \x20, because the "f" of "ftyp" would otherwise be read as one more hex digit.
    const Case cases[] = {
        // What subtitle sites and rippers deliver.
        { "SubRip", srt, SubRip },
        { "SubRip with CR LF and a mark", "\xEF\xBB\xBF\r\n1\r\n00:00:01,000 --> 00:00:03,500\r\nHi\r\n",
            SubRip },
        { "SubRip with dots and position", "12 \n0:00:01.000-->0:00:03.500 X1:10 X2:20\nHi\n", SubRip },
        { "SubRip without cue numbers", "00:00:01,000 --> 00:00:03,500\nHi\n", SubRip },
        { "SubRip in UTF-16 LE", utf16("1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n", true), SubRip },
        { "SubRip in UTF-16 BE", utf16("1\n00:00:01,000 --> 00:00:02,000\nHi\n", false), SubRip },
        { "SubRip in Windows-1256", "1\n00:00:01,000 --> 00:00:02,000\n\xC7\xE1\xD3\xE1\xC7\xE3\n", SubRip },
        { "WebVTT", "WEBVTT\n\n00:01.000 --> 00:02.000\nHi\n", WebVtt },
        { "WebVTT with a mark and a title", "\xEF\xBB\xBFWEBVTT - Film\r\n\r\n", WebVtt },
        { "WebVTT alone", "WEBVTT", WebVtt },
        { "ASS", "[Script Info]\nScriptType: v4.00+\n\n[Events]\n", Ass },
        { "SSA after blank lines", "\r\n\r\n[Script Info]\r\nScriptType: v4.00\r\n", Ass },
        { "ASS in UTF-16", utf16("[Script Info]\r\n", true), Ass },
        { "MicroDVD", "{1}{1}23.976\n{10}{50}Hello|there\n{60}{}Bye\n", MicroDvd },
        { "MicroDVD with its style line", "{DEFAULT}{}{c:$FFFFFF}\r\n{10}{50}Hi\r\n{60}{90}Bye\r\n",
            MicroDvd },
        { "TTML", "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<tt xmlns=\"http://www.w3.org/ns/ttml\">",
            Ttml },
        { "TTML with a prefix", "\xEF\xBB\xBF<tt:tt xmlns:tt=\"http://www.w3.org/ns/ttml\"/>", Ttml },
        { "PGS", pgs, Pgs },

        // Not subtitles, whatever their name: libmpv would open what they name.
        { "edit list with a filter graph",
            "# mpv EDL v0\n%61%av://lavfi:sine,ametadata=mode=print:file=/home/u/.bashrc,length=2\n",
            std::nullopt },
        { "edit list after a cue-like line", "1\n# mpv EDL v0\n/home/u/private.mp4\n", std::nullopt },
        { "edit list with an encoded mark", "&#35; mpv EDL v0\n/home/u/private.mp4\n", std::nullopt },
        { "M3U", "#EXTM3U\n#EXTINF:-1,x\nfile:///home/u/private.mp4\n", std::nullopt },
        { "HLS", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile:///home/u/private.mp4\n", std::nullopt },
        { "PLS", "[playlist]\nFile1=/home/u/private.mp4\nNumberOfEntries=1\n", std::nullopt },
        { "concat script", "ffconcat version 1.0\nfile /home/u/private.mp4\n", std::nullopt },
        { "cue sheet", "FILE \"/home/u/private.mp4\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
            std::nullopt },
        { "DASH manifest", "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">",
            std::nullopt },
        { "XML with a document type", "<?xml version=\"1.0\"?><!DOCTYPE tt [<!ENTITY a \"aaaa\">]><tt>",
            std::nullopt },
        { "a root merely starting with tt", "<ttx xmlns=\"http://www.w3.org/ns/ttml\">", std::nullopt },
        { "HTML page", "<!DOCTYPE html><html><body>Not found</body></html>", std::nullopt },
        { "Matroska", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9), std::nullopt },
        { "MP4",
            std::string("\0\0\0\x20"
                        "ftypisom\0\0\x02\0",
                16),
            std::nullopt },
        { "ZIP", std::string("PK\x03\x04\x14\0\0\0", 8), std::nullopt },
        { "empty", "", std::nullopt },
        { "blank lines", "\n\r\n", std::nullopt },
        { "a cue number alone", "1\n", std::nullopt },
        { "a number and prose", "1\nHello there\n", std::nullopt },
        { "a timing line after a space", " 1\n00:00:01,000 --> 00:00:02,000\nHi\n", std::nullopt },
        { "half a timing line", "1\n00:00:01,000 -->\nHi\n", std::nullopt },
        { "WebVTT glued to a word", "WEBVTTX\n", std::nullopt },
        { "WebVTT after a blank line", "\nWEBVTT\n", std::nullopt },
        { "two MicroDVD lines", "{10}{50}Hi\n{60}{90}Bye\n", std::nullopt },
        { "MicroDVD with a playlist line", "{1}{1}25\n{10}{50}Hi\n#EXTM3U\n", std::nullopt },
        { "ASS header in lower case", "[script info]\n", std::nullopt },
        { "PGS cut short", pgs.substr(0, pgs.size() - 1), std::nullopt },
        { "PGS with an unknown segment", pgs + pgs_segment(0x42, ""), std::nullopt },
        { "PGS of one segment", pgs_segment(0x80, ""), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(subtitle_format(c.bytes), c.format);
    }
}

// Cues that start with their timing line get a number, in the text's own line end; every other
// line stays as it was.
TEST(NumberedSubRip, NumbersOnlyTheCuesThatHaveNone)
{
    const std::string timing = "00:00:01,000 --> 00:00:02,000";
    struct Case {
        std::string label;
        std::string bytes;
        // nullopt means that no copy is made, as for a text whose cues are numbered already.
        std::optional<std::string> numbered;
    };
    // Two cues without numbers get 1 and 2, and a 2 that is already there stays when only the
    // first cue lacks its number. The number goes in after a byte-order mark and after leading
    // blank lines, directly above the timing line. A second timing line right below the first
    // belongs to the cue's text, as no blank line separates them, and must not be numbered.
    const Case cases[] = {
        { "numbered already", "1\n" + timing + "\nHi\n\n2\n" + timing + "\nBye\n", std::nullopt },
        { "no numbers", timing + "\nHi\n\n" + timing + "\nBye\n",
            "1\n" + timing + "\nHi\n\n2\n" + timing + "\nBye\n" },
        { "the first cue alone without one", timing + "\nHi\n\n2\n" + timing + "\nBye\n",
            "1\n" + timing + "\nHi\n\n2\n" + timing + "\nBye\n" },
        { "Windows line ends after blank lines", "\r\n\r\n" + timing + "\r\nHi\r\n",
            "\r\n\r\n1\r\n" + timing + "\r\nHi\r\n" },
        { "a byte-order mark", "\xEF\xBB\xBF" + timing + "\nHi\n",
            "\xEF\xBB\xBF"
            "1\n"
                + timing + "\nHi\n" },
        { "a timing line inside a cue's text", "1\n" + timing + "\n" + timing + "\n", std::nullopt },
        { "UTF-16", std::string("\xFF\xFE", 2) + "0\0", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(numbered_subrip(c.bytes), c.numbered);
        if (c.numbered) {
            EXPECT_EQ(subtitle_format(*c.numbered), SubtitleFormat::SubRip);
        }
    }
}

} // namespace
} // namespace vexa::util
