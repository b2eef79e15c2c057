// TTML read as SubRip: the shapes that services, broadcasters and old caption files come in,
// TTML's timing and text rules, hostile and foreign documents, and the result as libmpv reads it.
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "player/player_create.h"
#include "player/player_files.h"
#include "player/player_load.h"
#include "player/player_registry.h"
#include "player/player_view.h"
#include "player/ttml_subtitle.h"
#include "player_fixtures.h"
#include "test_support.h"
#include "util/utf8.h"

namespace vexa::player {
namespace {

using test::process_events;

// U+2060, the word joiner, has no width and allows no line break. The expected texts below have it
// wherever characters of the file would otherwise form markup: after a "<", after a backslash,
// after an escaped "{", and inside "-->".
constexpr std::string_view WJ = "\u2060";

// A document of the current namespace around `body`, with parameters on the root.
std::string ttml(std::string_view body, std::string_view root_attributes = "")
{
    // The first placeholder takes the root's attributes and the second the body. Both go in as
    // they are, so a caller writes its own entities such as &lt;, and braces in `body` survive
    // because fmt doesn't read its arguments as format strings.
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<tt xmlns="http://www.w3.org/ns/ttml" xmlns:ttp="http://www.w3.org/ns/ttml#parameter"
    xmlns:tts="http://www.w3.org/ns/ttml#styling" {}>
  <body><div>{}</div></body>
</tt>
)",
        root_attributes, body);
}

// Folds both outcomes into one string, so that a single EXPECT_EQ covers them and a failed
// comparison prints either the SubRip or the reason for the refusal. SubRip starts with a cue
// number, so it can't be mistaken for the "error: " form.
std::string converted(std::string_view document)
{
    const auto subrip = ttml_to_subrip(document);
    return subrip ? *subrip : fmt::format("error: {}", ttml_error_text(subrip.error()));
}

// Builds the same text that converted() gives for this error, and the two formats have to stay
// alike. It lets a table of cases expect a refusal where others expect SubRip.
std::string refused(TtmlError error)
{
    return fmt::format("error: {}", ttml_error_text(error));
}

// ASCII text as UTF-16LE with a byte-order mark, as Windows tools save it.
std::string utf16le(std::string_view ascii)
{
    // The two bytes FF FE are the mark for little-endian order, so in the loop each character's
    // own byte goes first and the zero byte after it: "<" becomes 3C 00. This holds for ASCII
    // only, since a UTF-8 sequence would be split into one unit per byte.
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        // Appended as a char, because as a string literal it would count as empty and add nothing.
        out += '\0';
    }
    return out;
}

std::size_t cue_count(std::string_view subrip)
{
    std::size_t count = 0;
    // Counts timing lines by their arrow. That equals the number of cues because an arrow in a
    // cue's text is expected to come out broken by a word joiner and so doesn't match.
    for (auto at = subrip.find(" --> "); at != std::string_view::npos; at = subrip.find(" --> ", at + 1))
        ++count;
    return count;
}

struct Shape {
    std::string_view name;
    // Owned strings rather than views, since some documents are built at run time by ttml() and
    // utf16le(). The UTF-16 one holds zero bytes, so its length has to travel with it.
    std::string document;
    std::string subrip;
};

// Small documents in the shapes that real files have, with their SubRip.
std::vector<Shape> shapes()
{
    // Each expected text is the whole output, so numbering, order and the single line end at the
    // close are checked too. Ticks round to the nearest millisecond: 12345678t at 10000000 per
    // second is 1.2345678 s, written 00:00:01,235. Nested begins add up: body 10 s, div 5 s and p
    // 1 s give 16 s. The div's end of 20 s counts from the body's begin, so it falls at 30 s and
    // cuts the p that would run from 29 s to 45 s. Frame 12 at 25 per second adds 0.48 s.
    return {
        { "streaming service, IMSC text profile: ticks, styles by reference, regions",
            R"(<?xml version="1.0" encoding="utf-8"?>
<tt xmlns="http://www.w3.org/ns/ttml" xmlns:ttp="http://www.w3.org/ns/ttml#parameter"
    xmlns:tts="http://www.w3.org/ns/ttml#styling" xmlns:ttm="http://www.w3.org/ns/ttml#metadata"
    ttp:tickRate="10000000" ttp:timeBase="media" xml:lang="en">
  <head>
    <metadata><ttm:title>Episode 1</ttm:title></metadata>
    <styling>
      <style xml:id="s0" tts:fontSize="100%" tts:color="white"/>
      <style xml:id="s1" style="s0" tts:fontStyle="italic"/>
    </styling>
    <layout><region xml:id="bottom" tts:origin="10% 80%" tts:extent="80% 20%"/></layout>
  </head>
  <body>
    <div>
      <p begin="12345678t" end="31234567t" region="bottom" style="s0">First line<br/>second line</p>
      <p begin="41000000t" end="60000000t" region="bottom"><span style="s1">In italics</span> and not</p>
    </div>
  </body>
</tt>)",
            "1\n00:00:01,235 --> 00:00:03,123\nFirst line\nsecond line\n\n"
            "2\n00:00:04,100 --> 00:00:06,000\n<i>In italics</i> and not\n" },
        { "broadcast EBU-TT-D: tt: prefixes, clock times, metadata of its own namespace",
            R"(<?xml version="1.0" encoding="UTF-8"?>
<tt:tt xmlns:tt="http://www.w3.org/ns/ttml" xmlns:ttp="http://www.w3.org/ns/ttml#parameter"
    xmlns:tts="http://www.w3.org/ns/ttml#styling" xmlns:ebuttm="urn:ebu:tt:metadata"
    ttp:timeBase="media" ttp:cellResolution="50 30" xml:lang="de">
  <tt:head>
    <tt:metadata>
      <ebuttm:documentMetadata><ebuttm:documentEbuttVersion>v1.0</ebuttm:documentEbuttVersion></ebuttm:documentMetadata>
    </tt:metadata>
    <tt:styling>
      <tt:style xml:id="white" tts:color="#ffffff" tts:backgroundColor="#000000"/>
      <tt:style xml:id="strong" tts:fontWeight="bold"/>
    </tt:styling>
    <tt:layout><tt:region xml:id="r1" tts:origin="10% 80%" tts:extent="80% 20%"/></tt:layout>
  </tt:head>
  <tt:body>
    <tt:div>
      <tt:p xml:id="sub1" region="r1" begin="00:00:01.200" end="00:00:03.000">
        <tt:span style="white">Guten Abend,</tt:span>
        <tt:br/>
        <tt:span style="white strong">meine Damen und Herren.</tt:span>
      </tt:p>
      <tt:p xml:id="sub2" region="r1" begin="00:01:05.5" end="00:01:07.25"><tt:span style="white">Grüße &amp; Küsse</tt:span></tt:p>
    </tt:div>
  </tt:body>
</tt:tt>)",
            "1\n00:00:01,200 --> 00:00:03,000\nGuten Abend,\n<b>meine Damen und Herren.</b>\n\n"
            "2\n00:01:05,500 --> 00:01:07,250\nGrüße & Küsse\n" },
        { "DFXP of 2006: draft ids, <br />, nested spans, one-digit hours, dur",
            R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<tt xml:lang="en" xmlns="http://www.w3.org/2006/10/ttaf1" xmlns:tts="http://www.w3.org/2006/10/ttaf1#styling">
  <head><styling><style id="b" tts:fontWeight="bold"/></styling></head>
  <body>
    <div xml:lang="en">
      <p begin="00:00:04.50" end="00:00:06.00">Where is
        <span tts:fontStyle="italic">the <span tts:fontWeight="bold">ship</span></span>?<br />
        It left.</p>
      <p begin="0:00:01.00" dur="2s"><span style="b">Earlier</span></p>
    </div>
  </body>
</tt>)",
            "1\n00:00:01,000 --> 00:00:03,000\n<b>Earlier</b>\n\n"
            "2\n00:00:04,500 --> 00:00:06,000\nWhere is <i>the </i><b><i>ship</i></b>?\nIt left.\n" },
        { "a caption file for a Flash player, the draft namespace before it",
            R"(<tt xmlns="http://www.w3.org/2006/04/ttaf1" xmlns:tts="http://www.w3.org/2006/04/ttaf1#styling">
  <body><div><p begin="2.5s" end="4s" tts:fontStyle="italic">Old but read</p></div></body>
</tt>)",
            "1\n00:00:02,500 --> 00:00:04,000\n<i>Old but read</i>\n" },
        { "begins on body and div count for everything in them; the div's end clips",
            R"(<tt xmlns="http://www.w3.org/ns/ttml">
  <body begin="10s">
    <div begin="5s" end="20s">
      <p begin="1s" end="2s">At sixteen</p>
      <p begin="14s" end="30s">Clipped by the div</p>
      <p begin="3s" dur="1.5s">With a duration</p>
      <p begin="3s" end="10s" dur="1s">The earlier of end and dur</p>
      <p>The whole div</p>
      <p begin="16s" end="17s">After the div has ended</p>
    </div>
    <div begin="1m"><p begin="1s">Nothing ends it</p></div>
    <div><p begin="2s" end="1s">Ends before it begins</p></div>
  </body>
</tt>)",
            "1\n00:00:15,000 --> 00:00:30,000\nThe whole div\n\n"
            "2\n00:00:16,000 --> 00:00:17,000\nAt sixteen\n\n"
            "3\n00:00:18,000 --> 00:00:19,500\nWith a duration\n\n"
            "4\n00:00:18,000 --> 00:00:19,000\nThe earlier of end and dur\n\n"
            "5\n00:00:29,000 --> 00:00:30,000\nClipped by the div\n" },
        { "frames at 25 per second, as clock times and as offsets",
            ttml(R"(<p begin="00:00:01:12" end="00:00:02:00">Frame twelve</p>
                <p begin="75f" end="100f">Frames as offsets</p>)",
                R"(ttp:frameRate="25")"),
            "1\n00:00:01,480 --> 00:00:02,000\nFrame twelve\n\n"
            "2\n00:00:03,000 --> 00:00:04,000\nFrames as offsets\n" },
        { "saved as UTF-16", utf16le(R"(<?xml version="1.0" encoding="UTF-16"?>
<tt xmlns="http://www.w3.org/ns/ttml"><body><div><p begin="1s" end="2s">Wide</p></div></body></tt>)"),
            "1\n00:00:01,000 --> 00:00:02,000\nWide\n" },
        { "cues sorted by start, document order kept among equal starts",
            ttml(R"(<p begin="5s" end="6s">A</p><p begin="5s" end="7s">B</p>
                <p begin="1s" end="2s">C</p><p begin="5s" end="5.5s">D</p>)"),
            "1\n00:00:01,000 --> 00:00:02,000\nC\n\n2\n00:00:05,000 --> 00:00:06,000\nA\n\n"
            "3\n00:00:05,000 --> 00:00:07,000\nB\n\n4\n00:00:05,000 --> 00:00:05,500\nD\n" },
    };
}

TEST(TtmlSubtitle, ReadsTheShapesFilesComeIn)
{
    for (const auto& c : shapes()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(c.document), c.subrip);
    }
}

// Why a converted text would not read as SubRip, cue by cue: a number counting from 1, a
// timing line whose cue begins no earlier than the last and ends after it begins, then
// lines of text, none blank and none with an arrow, and a blank line before the next cue.
// Empty when it reads.
std::string subrip_fault(std::string_view subrip)
{
    // Checked before the splitting below, so the line checks that follow work on text known to be
    // UTF-8.
    if (!util::is_valid_utf8(subrip))
        return "not UTF-8";
    std::vector<std::string_view> lines;
    // Splits at each line feed and leaves it out of the stored line. The last line needs one as
    // well, so a text that stops in mid-line is reported here and doesn't reach the cue checks.
    for (std::size_t from = 0; from < subrip.size();) {
        const auto end = subrip.find('\n', from);
        if (end == std::string_view::npos)
            return "no line end at the end";
        lines.push_back(subrip.substr(from, end - from));
        from = end + 1;
    }
    const auto ms_of = [](std::string_view time) {
        const auto field = [&](std::size_t at, std::size_t digits) {
            int value = 0;
            for (std::size_t i = at; i < at + digits; ++i)
                value = time[i] >= '0' && time[i] <= '9' ? value * 10 + (time[i] - '0') : -1'000'000'000;
            return value;
        };
        // The shape is HH:MM:SS,mmm, twelve characters. The length is tested first because the
        // index tests after it rely on it. The -1 needs no check of its own in the caller: as a
        // begin it is below `last_begin`, which starts at 0, and as an end it can't be later than
        // the begin.
        if (time.size() != 12 || time[2] != ':' || time[5] != ':' || time[8] != ',')
            return -1;
        const int ms = ((field(0, 2) * 60 + field(3, 2)) * 60 + field(6, 2)) * 1000 + field(9, 3);
        return ms < 0 ? -1 : ms;
    };
    int number = 0;
    int last_begin = 0;
    for (std::size_t at = 0; at < lines.size();) {
        // The number goes up inside the comparison, so the message names the number that was
        // expected. A second blank line between cues also ends up here, as an empty line that
        // matches no number.
        if (lines[at] != std::to_string(++number))
            return fmt::format("line {}: no cue number {}", at + 1, number);
        // Moves on to the timing line and tests for the end of the text before looking at it. The
        // length 29 is a time of 12, an arrow with its spaces of 5 and a second time of 12, which
        // is why the end time is read from offset 17.
        if (++at == lines.size() || lines[at].size() != 29 || lines[at].substr(12, 5) != " --> ")
            return fmt::format("line {}: no timing line", at + 1);
        const int begin = ms_of(lines[at].substr(0, 12));
        const int end = ms_of(lines[at].substr(17));
        // Equal begins are allowed, as cues may start together, but an end equal to its begin is
        // not, because such a cue would show for no time at all.
        if (begin < last_begin || end <= begin)
            return fmt::format("line {}: times out of order", at + 1);
        last_begin = begin;
        const auto first_text = ++at;
        for (; at < lines.size() && !lines[at].empty(); ++at) {
            // An empty line ends the cue and so the loop, which leaves lines of nothing but spaces
            // or tabs to be caught here. The arrow is looked for without its spaces, which is
            // stricter than the timing line's own form.
            if (lines[at].find_first_not_of(" \t") == std::string_view::npos
                || lines[at].find("-->") != std::string_view::npos)
                return fmt::format("line {}: text that SubRip would misread", at + 1);
        }
        // Nothing was read after the timing line, either because a blank line follows at once or
        // because the text ends there.
        if (at == first_text)
            return fmt::format("line {}: a cue without text", at + 1);
        // Here `at` is on the blank line that ended the cue, or past the last line. Stepping over
        // the blank line has to lead to another cue, so a well-formed text ends with one line feed
        // after its last text line and no more.
        if (at < lines.size() && ++at == lines.size())
            return "a blank line at the end";
    }
    // The cue loop doesn't run for an empty text, so only the count shows that nothing was
    // converted.
    return number == 0 ? "no cue" : "";
}

// Whatever a damaged or hostile variant of a real shape gives reads as SubRip; the variants
// are the shapes with pieces of TTML and text that SubRip or libass would read as markup put
// in, bytes changed, cut out or repeated, from a fixed seed.
TEST(TtmlSubtitle, WhatItGivesAlwaysReadsAsSubRip)
{
    // Several pieces are unbalanced tags. One alone tends to break the XML, but up to four changes
    // go into a document, so an opening and a closing piece can meet and give new nesting or
    // timing that still parses.
    const std::string_view pieces[] = { "<br/>", "<span begin=\"1s\">",
        "<span end=\"2s\" tts:fontStyle=\"italic\">", "</span>", "<p begin=\"0s\" end=\"3s\">", "</p>",
        "&lt;i&gt;", "{\\an8}", "\\N", "--&gt;", "\n\n", " ", "xml:space=\"preserve\" ", "00:00:01:12", "5t",
        "<![CDATA[<b>{]]>", "\u00e9", "<div begin=\"1s\">", "</div>" };
    const auto seeds = shapes();
    // With a fixed seed a failing round comes back each time the same build is run.
    std::mt19937 random(20240131);
    std::size_t converted_count = 0;
    for (int round = 0; round < 20'000; ++round) {
        auto document = seeds[random() % seeds.size()].document;
        // One to four changes, each made to the result of the one before. An erase can empty the
        // document, and the loop has to stop then because `at` is taken modulo the size, which
        // would be a division by zero.
        for (auto changes = 1 + random() % 4; changes > 0 && !document.empty(); --changes) {
            const auto at = random() % document.size();
            switch (random() % 4) {
            case 0:
                document[at] = static_cast<char>(random());
                break;
            case 1:
                // Takes out one to eight bytes, fewer near the end, where erase stops at the last
                // byte. The cut may fall inside a tag or a multi-byte character.
                document.erase(at, 1 + random() % 8);
                break;
            case 2:
                document.insert(at, pieces[random() % std::size(pieces)]);
                break;
            default:
                // Copies up to 39 bytes from anywhere in the document to `at`. substr returns a
                // string of its own, so the insertion doesn't read from the buffer it is changing.
                document.insert(at, document.substr(random() % document.size(), random() % 40));
                break;
            }
        }
        const auto subrip = ttml_to_subrip(document);
        // A refusal is a proper answer to a damaged document. Only what was converted has to hold
        // up as SubRip.
        if (!subrip)
            continue;
        ++converted_count;
        const auto fault = subrip_fault(*subrip);
        // Stops at the first fault, since later rounds would add little, and prints the variant
        // with its output so that it can be made into a case of its own.
        ASSERT_EQ(fault, "") << document << "\n-- gave --\n" << *subrip;
    }
    // Enough variants stay TTML to have tried the text rules.
    EXPECT_GT(converted_count, 1'000u);
}

TEST(TtmlSubtitle, ReadsTimeExpressions)
{
    struct Case {
        std::string_view root_attributes;
        std::string_view begin;
        std::string_view start; // the cue's SubRip start; empty when the p is left out
    };
    // Fractions of a millisecond round to the nearest, so 1.2345 s gives 1,235. In 00:00:01:12.1
    // with 25 frames of 2 sub-frames, the frames are 12.5, or 0.5 s. A multiplier of "1000 1001"
    // makes the rate 30 * 1000 / 1001, so 30 frames last 1.001 s. A multiplier with one number and
    // a frame rate of zero are passed over: in both cases 30f is still one second, as at the
    // default rate.
    const Case cases[] = {
        { "", "00:00:01", "00:00:01,000" },
        { "", "00:00:01.5", "00:00:01,500" },
        { "", "00:00:01.2345", "00:00:01,235" },
        { "", "1:02:03.000", "01:02:03,000" },
        { "", " 2s ", "00:00:02,000" },
        { "", "1.5s", "00:00:01,500" },
        { "", "1500ms", "00:00:01,500" },
        { "", "0.5m", "00:00:30,000" },
        { "", "0.01h", "00:00:36,000" },
        { "", "7199.999s", "01:59:59,999" },
        { "", "2h", "" }, // begins where it ends
        { "", "3t", "00:00:03,000" }, // without rates a tick is a second
        { "", "30f", "00:00:01,000" }, // and a frame a thirtieth of one
        { R"(ttp:tickRate="10000000")", "12345678t", "00:00:01,235" },
        { R"(ttp:frameRate="25")", "00:00:01:12", "00:00:01,480" },
        { R"(ttp:frameRate="25")", "50t", "00:00:02,000" }, // ticks are then frames
        { R"(ttp:frameRate="25" ttp:subFrameRate="4")", "100t", "00:00:01,000" }, // or sub-frames
        { R"(ttp:frameRate="25" ttp:subFrameRate="2")", "00:00:01:12.1", "00:00:01,500" },
        { R"(ttp:frameRate="30" ttp:frameRateMultiplier="1000 1001")", "30f", "00:00:01,001" },
        { R"(ttp:frameRate="30" ttp:frameRateMultiplier="1000")", "30f", "00:00:01,000" },
        { R"(ttp:frameRate="0")", "30f", "00:00:01,000" },
        { "", "1.5", "" },
        { "", "-1s", "" },
        { "", "1 s", "" },
        { "", "1.s", "" },
        { "", "s", "" },
        { "", "00:01", "" },
        { "", "00:00:1", "" },
        { "", "00:00:01.", "" },
        { "", "00:00:01.5:10", "" },
        { "", "", "" },
        { "", "1e3s", "" },
        { "", "99999999999999999999999999999999999999h", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} begin=\"{}\"", c.root_attributes, c.begin));
        // The end stays at 2h for every case, so only the begin varies. It is also why a begin of
        // 2h leaves no cue: the p would have no length.
        const auto document
            = ttml(fmt::format(R"(<p begin="{}" end="2h">x</p>)", c.begin), c.root_attributes);
        // The document has a single p, so leaving it out leaves no cues at all. This also tells an
        // unreadable begin from one taken as zero, which would give a cue starting at
        // 00:00:00,000.
        EXPECT_EQ(converted(document),
            c.start.empty() ? refused(TtmlError::NoCues)
                            : fmt::format("1\n{} --> 02:00:00,000\nx\n", c.start));
    }
}

TEST(TtmlSubtitle, TimedSpansShowTheirTextWhileTheyAreActive)
{
    struct Case {
        std::string_view name;
        std::string body;
        std::string subrip;
    };
    // A p is cut wherever one of its spans begins or ends, and each stretch becomes a cue with the
    // text active in it. Span times count from the p's begin: in the first case the p starts at 1
    // s, so spans at 1 s and 2 s cut it at 2 s and 3 s into three cues. Where only spans are
    // timed, they set the p's extent, so "Said:" runs from 1 s to the end of its span at 3 s. In
    // the last case the middle stretch adds only a space, which collapses, so all three join.
    const Case cases[] = {
        { "words appear one after another",
            R"(<p begin="1s" end="4s"><span>Roll</span> <span begin="1s">up</span> <span begin="2s">captions</span></p>)",
            "1\n00:00:01,000 --> 00:00:02,000\nRoll\n\n2\n00:00:02,000 --> 00:00:03,000\nRoll up\n\n"
            "3\n00:00:03,000 --> 00:00:04,000\nRoll up captions\n" },
        { "a span ends before its p does",
            R"(<p begin="10s" end="12s">Always <span end="1s">briefly</span></p>)",
            "1\n00:00:10,000 --> 00:00:11,000\nAlways briefly\n\n2\n00:00:11,000 --> "
            "00:00:12,000\nAlways\n" },
        { "only the spans are timed: the p lasts as long as they do",
            R"(<p><span begin="5s" end="6s">One</span> <span begin="6s" end="7s">Two</span></p>)",
            "1\n00:00:05,000 --> 00:00:06,000\nOne\n\n2\n00:00:06,000 --> 00:00:07,000\nTwo\n" },
        { "untimed text beside timed spans lasts as long as they do",
            R"(<p begin="1s">Said: <span end="2s">hello</span></p>)",
            "1\n00:00:01,000 --> 00:00:03,000\nSaid: hello\n" },
        { "a span that never starts within its p",
            R"(<p begin="1s" end="2s">Shown<span begin="5s"> hidden</span></p>)",
            "1\n00:00:01,000 --> 00:00:02,000\nShown\n" },
        { "stretches with the same text are one cue",
            R"(<p begin="0s" end="3s">Same<span begin="1s" end="2s"> </span></p>)",
            "1\n00:00:00,000 --> 00:00:03,000\nSame\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(ttml(c.body)), c.subrip);
    }

    // Past 64 stretches a p is one cue with all of its text over all of its time.
    for (const int spans : { 64, 65 }) {
        // Tries both sides of the limit. The spans begin at 1 s, 2 s and so on, each staying to
        // the end of the p, so every span adds a stretch with text, while the first second has
        // none and makes no cue.
        SCOPED_TRACE(spans);
        std::string body = R"(<p begin="0s" end="100s">)";
        std::string words;
        for (int i = 0; i < spans; ++i) {
            // Each span ends in a space, which separates the words and is trimmed at the end of a
            // cue, so `words` is built without a last space.
            body += fmt::format(R"(<span begin="{}s">w{} </span>)", i + 1, i);
            words += fmt::format("{}w{}", i == 0 ? "" : " ", i);
        }
        const auto subrip = converted(ttml(body + "</p>"));
        if (spans == 64) {
            EXPECT_EQ(cue_count(subrip), 64u);
            // The last of the 64 spans begins at 64 s, so the final cue runs from 00:01:04 to the
            // p's end at 100 s and holds every word.
            EXPECT_TRUE(subrip.ends_with(fmt::format("64\n00:01:04,000 --> 00:01:40,000\n{}\n", words)))
                << subrip;
        } else {
            // The merged cue begins at 1 s, where the first word appears, and not at the p's own
            // begin of 0 s. Each word stands in it once.
            EXPECT_EQ(subrip, fmt::format("1\n00:00:01,000 --> 00:01:40,000\n{}\n", words));
        }
    }
}

TEST(TtmlSubtitle, TextStaysTextWithItsLinesAndEmphasis)
{
    struct Case {
        std::string_view name;
        std::string body;
        std::string text;
    };
    // The patterns given to fmt::format write {0} for the word joiner and double each brace meant
    // literally. A "{" of the file gets a backslash before it and a joiner after it, so {\an8}
    // can't act as an override tag. The joiner after the backslash in C:\new keeps \n from being
    // read as a line break.
    const Case cases[] = {
        { "whitespace collapses", "<p begin=\"0s\" end=\"1s\">\n   Two   words\n\t here  </p>",
            "Two words here" },
        { "no blank line inside a cue", R"(<p begin="0s" end="1s">First<br/>  <br/><br/>Third<br/></p>)",
            "First\nThird" },
        { "preserved spaces and line ends",
            "<p begin=\"0s\" end=\"1s\" xml:space=\"preserve\">  Kept   spaces\nand\r\na line\n</p>",
            "  Kept   spaces\nand\na line" },
        { "preserved in one span only",
            R"(<p begin="0s" end="1s">a  <span xml:space="preserve">b  c</span>  <span xml:space="default">d  e</span></p>)",
            "a b  c d e" },
        { "markup characters of the file stay characters",
            R"(<p begin="0s" end="1s">&lt;b&gt;not bold&lt;/b&gt; {\an8}{hidden} C:\new --&gt; x</p>)",
            fmt::format("<{0}b>not bold<{0}/b> \\{{{0}\\{0}an8}}\\{{{0}hidden}} C:\\{0}new --{0}> x", WJ) },
        { "a timing line in the text stays text",
            R"(<p begin="0s" end="1s">1<br/>00:00:05,000 --&gt; 00:00:09,000<br/>injected</p>)",
            fmt::format("1\n00:00:05,000 --{}> 00:00:09,000\ninjected", WJ) },
        { "CDATA is text", R"(<p begin="0s" end="1s"><![CDATA[<i>raw</i> & more]]></p>)",
            fmt::format("<{0}i>raw<{0}/i> & more", WJ) },
        { "references and characters beyond ASCII",
            R"(<p begin="0s" end="1s">&#x2014; ça va &#8230; 字幕</p>)", "\u2014 ça va \u2026 字幕" },
        { "metadata and foreign elements inside a p are not shown",
            R"(<p begin="0s" end="1s" xmlns:x="urn:x">Shown<metadata><x:desc>hidden</x:desc></metadata><x:note>hidden</x:note><set tts:color="red">hidden</set></p>)",
            "Shown" },
        { "text outside a p is not shown", R"(Stray<span>stray</span><p begin="0s" end="1s">Shown</p>)",
            "Shown" },
        { "inline emphasis over inherited, a later style over an earlier",
            R"(<p begin="0s" end="1s" tts:fontStyle="italic">All <span tts:fontStyle="normal">but</span> <span tts:fontWeight="bold" tts:fontStyle="oblique">this</span></p>)",
            "<i>All</i> but <b><i>this</i></b>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each body comes to one cue from 0 s to 1 s, so the cases give only its text and the
        // frame around it is added here. Stray text would show up as a difference in the cue or as
        // a second one.
        EXPECT_EQ(converted(ttml(c.body)), fmt::format("1\n00:00:00,000 --> 00:00:01,000\n{}\n", c.text));
    }

    // Styles refer to styles; the chain is followed, and a loop in it ends.
    const auto styled
        = R"(<tt xmlns="http://www.w3.org/ns/ttml" xmlns:tts="http://www.w3.org/ns/ttml#styling">
  <head><styling>
    <style xml:id="slanted" tts:fontStyle="italic"/>
    <style xml:id="heavy" style="slanted" tts:fontWeight="bold"/>
    <style xml:id="plain" style="heavy" tts:fontStyle="normal"/>
    <style xml:id="loop" style="loop heavy"/>
  </styling></head>
  <body><div><p begin="0s" end="1s"><span style="heavy">both</span> <span style="plain">bold</span> <span style="heavy plain">bold</span> <span style="plain slanted">both</span> <span style="loop">both</span> <span style="missing">none</span></p></div></body>
</tt>)";
    // "heavy" adds bold to the italic of "slanted", and "plain" keeps that bold but sets the
    // italic back to normal. In a list the later style wins: "heavy plain" is only bold, while
    // "plain slanted" is italic again. "loop" passes over its reference to itself and still takes
    // both from "heavy", and an unknown id changes nothing. Bold is the outer tag, so it stays
    // open over five words while the italic closes and opens again inside it.
    EXPECT_EQ(converted(styled),
        "1\n00:00:00,000 --> 00:00:01,000\n<b><i>both</i> bold bold <i>both both</i></b> none\n");
}

TEST(TtmlSubtitle, RefusesWhatIsNoUsableTtml)
{
    // `depth` counts elements from the root down, with the text in the innermost. The loops start
    // at 4 for the elements that are there anyway, so a depth of 6 adds two spans.
    const auto deep = [](std::size_t depth) {
        // tt, body, div and p, then spans.
        std::string spans;
        for (std::size_t i = 4; i < depth; ++i)
            spans += "<span>";
        spans += "deep";
        for (std::size_t i = 4; i < depth; ++i)
            spans += "</span>";
        return ttml(R"(<p begin="0s" end="1s">)" + spans + "</p>");
    };
    // The p elements share their time and text, yet each counts towards the cap, so one more than
    // the cap has to be refused.
    const auto many_cues = [](std::size_t count) {
        std::string body;
        for (std::size_t i = 0; i < count; ++i)
            body += R"(<p begin="0s" end="1s">x</p>)";
        return ttml(body);
    };
    const auto padded_to = [](std::size_t size) {
        auto document = ttml(R"(<p begin="0s" end="1s">x</p>)");
        // Pads with a comment after the root element, which XML allows and which adds no cue. The
        // 7 is the length of "<!--" and "-->" together. `size` must be at least the document's
        // length plus 7, or the unsigned subtraction wraps round.
        document += "<!--" + std::string(size - document.size() - 7, ' ') + "-->";
        return document;
    };
    // Text that timed spans would repeat in every stretch.
    const auto repeated = [](std::string_view span_text) {
        // A text of 1 MiB and 60 timed spans give 61 stretches, so about 61 MiB of cues from a
        // document of little more than 1 MiB. Staying at 60 keeps the p below the limit of 64
        // stretches, past which it would become one cue and the text would not be repeated.
        std::string body = R"(<p begin="0s" end="100s">)" + std::string(1 << 20, 'a');
        for (int i = 1; i <= 60; ++i)
            body += fmt::format(R"(<span begin="{}s">{}</span>)", i, span_text);
        return ttml(body + "</p>");
    };
    auto cut_short = ttml(R"(<p begin="0s" end="1s">x</p><p begin="1s" end="2s">y</p>)");
    // Cuts inside the second p, after a first one that is complete. The expected answer is an
    // error and not the one cue that could be read.
    cut_short.resize(cut_short.find("y</p>"));
    struct Case {
        std::string_view name;
        std::string document;
        std::optional<TtmlError> error; // none: converted
    };
    // The expected errors also fix the order of the checks. A document type is refused before the
    // root is looked at, so an HTML page with a doctype gives DocumentType and one without gives
    // NotTtml, although its open <br> isn't well-formed either. The nested entities would grow
    // tenfold at each level, to 10^9 copies of "lol", and the doctype alone stops them. Each cap
    // is tried at its value and one past it. Repeated text is refused even where the spans add
    // only a space and the equal stretches could have been joined.
    const Case cases[] = {
        { "nothing", "", TtmlError::NotXml },
        { "SubRip already", "1\n00:00:01,000 --> 00:00:02,000\nHello\n", TtmlError::NotXml },
        { "WebVTT", "WEBVTT\n\n00:01.000 --> 00:02.000\nHello\n", TtmlError::NotXml },
        { "an HTML page",
            "<!DOCTYPE html>\n<html><head><title>404</title></head><body><p>Not found</p></body></html>",
            TtmlError::DocumentType },
        { "an HTML page without a doctype", "<html><body><p>Not found<br></p></body></html>",
            TtmlError::NotTtml },
        { "an XHTML page", R"(<html xmlns="http://www.w3.org/1999/xhtml"><body><p>Hi</p></body></html>)",
            TtmlError::NotTtml },
        { "an RSS feed",
            R"(<?xml version="1.0"?><rss version="2.0"><channel><title>News</title><item><title>One</title></item></channel></rss>)",
            TtmlError::NotTtml },
        { "an SVG picture",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><text x="0" y="5">Hi</text></svg>)",
            TtmlError::NotTtml },
        { "tt without a namespace", R"(<tt><body><div><p begin="0s" end="1s">x</p></div></body></tt>)",
            TtmlError::NotTtml },
        { "tt of another namespace",
            R"(<tt xmlns="http://www.w3.org/ns/ttml#styling"><body><div><p begin="0s" end="1s">x</p></div></body></tt>)",
            TtmlError::NotTtml },
        { "TTML's body as the root",
            R"(<body xmlns="http://www.w3.org/ns/ttml"><p begin="0s" end="1s">x</p></body>)",
            TtmlError::NotTtml },
        { "billion laughs",
            R"(<?xml version="1.0"?>
<!DOCTYPE tt [
  <!ENTITY lol "lol">
  <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
  <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
  <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
  <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
  <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
  <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
  <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
  <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
  <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<tt xmlns="http://www.w3.org/ns/ttml"><body><div><p begin="0s" end="1s">&lol9;</p></div></body></tt>)",
            TtmlError::DocumentType },
        { "an external entity",
            R"(<!DOCTYPE tt [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<tt xmlns="http://www.w3.org/ns/ttml"><body><div><p begin="0s" end="1s">&secret;</p></div></body></tt>)",
            TtmlError::DocumentType },
        { "an external DTD",
            R"(<!DOCTYPE tt SYSTEM "http://127.0.0.1:9/tt.dtd"><tt xmlns="http://www.w3.org/ns/ttml"/>)",
            TtmlError::DocumentType },
        { "an entity no DTD declares", ttml(R"(<p begin="0s" end="1s">a&nbsp;b</p>)"), TtmlError::Broken },
        { "a prefix never declared", ttml(R"(<p begin="0s" end="1s" ttx:x="1">x</p>)"), TtmlError::Broken },
        { "cut short", cut_short, TtmlError::Broken },
        { "no body", R"(<tt xmlns="http://www.w3.org/ns/ttml"><head/></tt>)", TtmlError::NoCues },
        { "no timed p", ttml("<p>Untimed</p><p begin=\"1s\">No end</p>"), TtmlError::NoCues },
        { "only blank text", ttml("<p begin=\"0s\" end=\"1s\"> \n <br/> </p><p begin=\"1s\" end=\"2s\"/>"),
            TtmlError::NoCues },
        { "nested to the cap", deep(MAX_TTML_DEPTH), std::nullopt },
        { "nested past the cap", deep(MAX_TTML_DEPTH + 1), TtmlError::TooDeep },
        { "cues to the cap", many_cues(MAX_TTML_CUES), std::nullopt },
        { "cues past the cap", many_cues(MAX_TTML_CUES + 1), TtmlError::TooLarge },
        { "as large as a subtitle may be", padded_to(MAX_SUBTITLE_BYTES), std::nullopt },
        { "larger than a subtitle may be", padded_to(MAX_SUBTITLE_BYTES + 1), TtmlError::TooLarge },
        { "timed spans repeating a large text", repeated("b"), TtmlError::TooLarge },
        { "timed spans repeating a large text without changing it", repeated(" "), TtmlError::TooLarge },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called directly and not through converted(), so a failed expectation prints a short word
        // in place of the output, which is large for the cases near the caps.
        const auto subrip = ttml_to_subrip(c.document);
        if (c.error) {
            EXPECT_EQ(subrip ? std::string("converted") : ttml_error_text(subrip.error()),
                ttml_error_text(*c.error));
        } else {
            // The streamed part runs only when the expectation fails, so error() isn't asked of a
            // result that holds a value.
            EXPECT_TRUE(subrip.has_value()) << ttml_error_text(subrip.error());
        }
    }
}

// libmpv takes the SubRip as a subtitle track of its own format and shows each cue at its time,
// with the text as it stands in the TTML file, markup characters and all.
TEST(TtmlSubtitle, LibmpvReadsTheSubRipAsSubtitles)
{
    // The later cue comes first in the file, so the converter has to sort them. At 10000000 ticks
    // per second "First" runs from 0 s to 1 s and the marked-up cue from 2 s to 60 s, and the
    // seeks below to 0.5 s and 3 s each land inside one of them.
    const auto subrip = ttml_to_subrip(R"(<?xml version="1.0" encoding="UTF-8"?>
<tt:tt xmlns:tt="http://www.w3.org/ns/ttml" xmlns:ttp="http://www.w3.org/ns/ttml#parameter"
    xmlns:tts="http://www.w3.org/ns/ttml#styling" ttp:tickRate="10000000">
  <tt:body><tt:div>
    <tt:p begin="20000000t" end="600000000t">Mind &lt;b&gt; and {\an8}<tt:br/>on <tt:span tts:fontStyle="italic">two</tt:span> lines</tt:p>
    <tt:p begin="0t" end="10000000t">First</tt:p>
  </tt:div></tt:body>
</tt:tt>)");
    ASSERT_TRUE(subrip.has_value()) << ttml_error_text(subrip.error());
    // Declared before the registry, so it is destroyed after it and the subtitle file's directory
    // outlasts the registry that has it loaded.
    test::TempDir dir;
    const auto path = dir.path() / "converted.srt";
    test::write_file(path, *subrip);

    auto registry = test::headless_registry();
    const auto id = create_player(*registry, process_events().sink(), "main", { 0, 0, 640, 360 });
    ASSERT_TRUE(id.has_value()) << id.error().text();
    // Fetched now because the last check waits on this player after it has been destroyed by id.
    const auto player = *registry->get_player(*id);
    ASSERT_TRUE(player_load(*registry, *id, test::make_clip("long-green.mkv", "green", 60.0).string(), {})
                    .has_value());
    // sub-add needs a file that is already loaded, and this event comes once playback has begun.
    ASSERT_TRUE(process_events().wait_for(*id, "playback-restart"));
    // Paused, playback stays where a seek puts it, so the wait for a cue's text can't run on past
    // that cue.
    ASSERT_TRUE(player_set_property(*registry, *id, "pause", true).has_value());
    // The "select" flag makes the new track the current one, and sub-text reports only on that.
    // The last word is the track's title, by which the loop below finds it again.
    const std::vector<std::string> add = { "sub-add", path.string(), "select", "TTML" };
    const auto added = player_command(*registry, *id, add);
    ASSERT_TRUE(added.has_value()) << added.error().text();

    const auto tracks = player_get_property(*registry, *id, "track-list");
    ASSERT_TRUE(tracks.has_value()) << tracks.error().text();
    std::vector<std::string> codecs;
    for (const auto& track : *tracks) {
        if (track.value("type", "") == "sub" && track.value("external", false)
            && track.value("title", "") == "TTML")
            codecs.push_back(track.value("codec", ""));
    }
    // Comparing the whole list checks two things at once: exactly one external track bears the
    // title, and libmpv took the file for SubRip and not for some other text format.
    EXPECT_EQ(codecs, std::vector<std::string> { "subrip" });

    // The text libmpv shows once a paused seek to `seconds` has drawn its subtitle; libmpv
    // decodes it a little after the seek, so the wait ends on the text itself.
    const auto shown_at = [&](std::string seconds, const std::string& property, const std::string& expected) {
        const std::vector<std::string> seek = { "seek", seconds, "absolute" };
        EXPECT_TRUE(player_command(*registry, *id, seek).has_value());
        std::string shown;
        const auto deadline = test::deadline_in(test::EVENT_CEILING);
        do {
            const auto text = player_get_property(*registry, *id, property);
            // A property that can't be read or isn't a string counts as no text yet, so the loop
            // goes on waiting.
            shown = text && text->is_string() ? text->get<std::string>() : "";
            if (shown == expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        // On a timeout this is the last text seen, so the caller's EXPECT_EQ shows what libmpv
        // drew in place of the expected text.
        return shown;
    };
    EXPECT_EQ(shown_at("0.5", "sub-text", "First"), "First");
    // The cue as libass gets it: FFmpeg's SubRip reader made no tag of the file's "<b>" and our
    // italic became libass's, and "\{" is libass's escape for a "{" it draws. (sub-text, mpv's
    // own plain reading of it, does not know that escape.)
    const auto marked = fmt::format("Mind <{0}b> and \\{{{0}\\{0}an8}}\\Non {{\\i1}}two{{\\i0}} lines", WJ);
    // Read through sub-text-ass, which keeps the tags and escapes. The joiners have to arrive
    // unchanged, the <br/> as \N, and the italic as a pair of override tags around "two" alone.
    EXPECT_EQ(shown_at("3", "sub-text-ass", marked), marked);

    (void)player_destroy(*registry, *id);
    // The result of the destroy call is dropped, and this is the check that the player really came
    // to a stop before the test ends.
    EXPECT_TRUE(test::wait_until_stopped(*player));
}

} // namespace
} // namespace vexa::player
