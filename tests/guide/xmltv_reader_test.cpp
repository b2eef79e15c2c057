/*
 * Runs XMLTV documents through the reader into a real library and checks the rows stored, the
 * counts returned and the byte named in an error. Small documents built from strings cover broken
 * markup, unusable times, compression and batching. A second, strict parser built on expat reads
 * whole guide files and serves as the measure for the reader's result. Each run needs channel keys
 * and a run context; failures of the document come back as the result's error, while failures of
 * the store are left in the context.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <expat.h>
#include <gtest/gtest.h>

#include "fakes/fake_http_server.h"
#include "guide/guide_input.h"
#include "guide/xmltv_reader.h"
#include "guide/xmltv_text.h"
#include "guide_library.h"
#include "test_support.h"
#include "util/white_space.h"

namespace vexa::guide {
namespace {

using test::GuideLibrary;
using test::StoredProgramme;

constexpr std::int64_t JAN_31 = 1'706'659'200'000; // 2024-01-31 00:00 UTC
constexpr std::int64_t HOUR = 3'600'000;

// Defines channel "a" and puts the body beside it inside the root element, so a body can hold
// programmes, comments or a DOCTYPE.
std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<tv>\n<channel id=\"a\"><display-name>A</display-name></channel>\n"
        + body + "\n</tv>\n";
}

// By default a programme on channel "a" from 19:00 to 20:00 UTC on 31 January. The parts are
// inserted without escaping, so a test can pass broken markup.
std::string programme(const std::string& inner, const std::string& channel = "a",
    const std::string& start = "20240131190000 +0000", const std::string& stop = "20240131200000 +0000")
{
    return "<programme start=\"" + start + "\" stop=\"" + stop + "\" channel=\"" + channel + "\">" + inner
        + "</programme>";
}

// Every channel id a guide names, in its channel definitions and its programmes.
std::vector<std::string> channel_ids(const std::string& xml)
{
    // Searches the text instead of parsing it, so it also works on guides that are not well
    // formed. Ids come back as written, with references left undecoded.
    std::vector<std::string> ids;
    for (const std::string_view marker : { "<channel id=\"", " channel=\"" }) {
        for (std::size_t at = xml.find(marker); at != std::string::npos; at = xml.find(marker, at + 1)) {
            // The id runs from the end of the marker to the next quote: for channel="a" that is
            // the single letter between the quotes.
            const std::size_t begin = at + marker.size();
            ids.push_back(xml.substr(begin, xml.find('"', begin) - begin));
        }
    }
    // A guide names a channel once for each programme, and the callers need one key per id.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

class XmltvReader : public ::testing::Test {
protected:
    // Reads the document into a playlist whose channels carry the given tvg ids.
    Result<XmltvStats, std::string> read(
        std::string bytes, std::vector<std::string> tvg_ids = { "a" }, std::size_t piece_bytes = 64 * 1024)
    {
        // Adds channels and keys to those already there, so a test calls read() once. The key
        // carries the same id and name as the row just inserted.
        for (const auto& id : tvg_ids)
            m_keys.push_back({ m_lib.add_channel(m_playlist, "Channel " + id, id), id, "Channel " + id });
        // Marks every channel for replacement, as an import of the whole playlist would, so an old
        // guide goes with the first rows written for it.
        for (const auto& key : m_keys)
            m_context.tvg_ids_to_clear.push_back(key.tvg_id);
        MemorySource source(std::move(bytes), piece_bytes);
        return parse_xmltv(source, m_keys, m_context);
    }

    // The order matters: the playlist is added to the library, and the context is made from both.
    GuideLibrary m_lib;
    std::int64_t m_playlist = m_lib.add_playlist();
    std::vector<GuideChannelKey> m_keys;
    GuideRunContext m_context = m_lib.context(m_playlist);
};

TEST_F(XmltvReader, ReadsWhatBrokenGuidesSendTheWayUsersExpect)
{
    struct Case {
        std::string name;
        std::string body;
        std::string title;
        std::optional<std::string> description = std::nullopt;
        std::optional<std::string> category = std::nullopt;
    };
    // Each body is expected to store one programme. Bytes that are not UTF-8 are treated in two
    // ways: in plain title text they drop that text, so the next title is used, and inside CDATA
    // the bad byte becomes a replacement character. Base64 is decoded for a description without
    // spaces, while the same text stays as sent in a category.
    const Case cases[] = {
        { "escaped ampersand stays in one title", programme("<title>Tom &amp; Jerry</title>"),
            "Tom & Jerry" },
        { "character references", programme("<title>Caf&#233; &#x41;&lt;&gt;&quot;&apos;</title>"),
            "Caf\u00e9 A<>\"'" },
        { "unknown entity adds nothing", programme("<title>News&nbsp;Night</title>"), "NewsNight" },
        { "first title that carries text wins",
            programme("<title lang=\"de\">   </title><title lang=\"en\">Second</title><title>Third</title>"),
            "Second" },
        { "title text that is not UTF-8 is dropped", programme("<title>bad \xff</title><title>Good</title>"),
            "Good" },
        { "CDATA keeps its text with bad bytes replaced",
            programme("<title><![CDATA[ A <b> \xff ]]></title>"), "A <b> \xef\xbf\xbd" },
        { "mismatched end tags read like any other", programme("<title>Loose</titel><desc>D</desc>"), "Loose",
            "D" },
        { "a never closed tag inside the title", programme("<title>Film <img src=\"x.png\"></title>"),
            "Film" },
        { "prefixed names compare on their local part",
            programme("<x:title>Prefixed</x:title><x:desc>About</x:desc>"), "Prefixed", "About" },
        { "base64 description decoded, category never",
            programme("<title>T</title><desc>VGhlIEV2ZW5pbmcgTmV3cw==</"
                      "desc><category>VGhlIEV2ZW5pbmcgTmV3cw==</category>"),
            "T", "The Evening News", "VGhlIEV2ZW5pbmcgTmV3cw==" },
        { "base64 that holds a space stays as sent",
            programme("<title>T</title><desc>VGhlIEV2ZW5p bmcgTmV3cw=</desc>"), "T",
            "VGhlIEV2ZW5p bmcgTmV3cw=" },
        { "comments, declarations and unknown elements are skipped",
            "<!DOCTYPE tv SYSTEM \"xmltv.dtd\" [ <!ENTITY x \"y\"> ]><!-- c -->"
                + programme(
                    "<x-whatever a='1'>no</x-whatever><sub-title>S</sub-title><title>T<!-- c --></title>"),
            "T" },
        { "an empty title is stored empty", programme("<desc>Only a description</desc>"), "",
            "Only a description" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new library for each case, so the row compared below can come from no other case.
        GuideLibrary lib;
        const std::int64_t playlist = lib.add_playlist();
        const std::vector<GuideChannelKey> keys = { { lib.add_channel(playlist, "A", "a"), "a", "A" } };
        GuideRunContext context = lib.context(playlist);
        MemorySource source(document(c.body));
        const auto stats = parse_xmltv(source, keys, context);
        ASSERT_TRUE(stats) << stats.error();
        EXPECT_EQ(stats->kept, 1U);
        // In the order of the fields: tvg id, title, description, start, end, category. The
        // default times become 19 and 20 hours after midnight.
        const std::vector<StoredProgramme> expected
            = { { "a", c.title, c.description, JAN_31 + 19 * HOUR, JAN_31 + 20 * HOUR, c.category } };
        EXPECT_EQ(lib.programmes(), expected);
    }
}

TEST_F(XmltvReader, DropsProgrammesWithoutUsableTimesAndCountsUnknownChannels)
{
    // In turn: a stop equal to the start, a stop before it, a stop that is no time and no stop at
    // all. Then comes a programme on "z", a channel the playlist does not have, and a good one.
    const auto stats = read(document(programme("<title>Same</title>", "a", "20240131190000", "20240131190000")
        + programme("<title>Inverted</title>", "a", "20240131200000", "20240131190000")
        + programme("<title>No stop</title>", "a", "20240131190000", "null")
        + "<programme start=\"20240131190000\" channel=\"a\"><title>Missing</title></programme>"
        + programme("<title>Elsewhere</title>", "z") + programme("<title>Kept</title>")));
    ASSERT_TRUE(stats) << stats.error();
    // The four programmes with unusable times appear in none of the counts; skipped is 1 for the
    // programme on "z".
    EXPECT_EQ(
        *stats, (XmltvStats { .kept = 1, .aliased = 0, .skipped = 1, .xmltv_channels = 1, .backfilled = 0 }));
    ASSERT_EQ(m_lib.programmes().size(), 1U);
    EXPECT_EQ(m_lib.programmes()[0].title, "Kept");
}

TEST_F(XmltvReader, BrokenDocumentsEndWithTheByteWhereReadingStopped)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::string error; // the message starts with this
    };
    // "<display-name>" has 14 bytes and "Boomerang Central " has 18, so the ampersand stands 32
    // bytes after this head.
    const std::string head = "<tv><channel id=\"a\">";
    // The byte is where the offending piece begins: an unexpected end tag counts from its "<",
    // after 4 + 5 = 9 bytes, and a tag cut short from its own "<" at 4. A document that ends with
    // nothing in it gives its length. The noise is built with an explicit length because it
    // contains a zero byte. The cut gzip stream names no number, since that depends on how the
    // text was compressed.
    const Case cases[] = {
        { "empty file", "", "XML error at byte 0: " },
        { "only white space", "  \n ", "XML error at byte 4: " },
        { "a bare ampersand", head + "<display-name>Boomerang Central & Eastern</display-name>",
            "XML error at byte " + std::to_string(head.size() + 32) + ": " },
        { "an end tag with nothing open", "<tv></tv></tv>", "XML error at byte 9: " },
        { "binary noise", std::string("\x01\x02\x7fnoise\xfe\x00\x10<\x03", 13), "XML error at byte 0: " },
        { "cut inside a tag", "<tv><programme start=\"2024", "XML error at byte 4: " },
        { "a gzip stream cut short",
            test::gzip_compress(document(programme("<title>T</title>"))).substr(0, 60),
            "XML error at byte " },
        { "gzip magic then garbage", std::string("\x1f\x8b garbage that is not deflate", 31),
            "XML error at byte 0: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuideLibrary lib;
        const std::int64_t playlist = lib.add_playlist();
        lib.exec("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('a', 'old', "
                 "1, 2)");
        const std::vector<GuideChannelKey> keys = { { lib.add_channel(playlist, "A", "a"), "a", "A" } };
        GuideRunContext context = lib.context(playlist);
        // Puts the old programme up for replacement, so its survival shows that no batch was
        // written and not just that it was left off the list.
        context.tvg_ids_to_clear = { "a" };
        MemorySource source(c.bytes);
        const auto stats = parse_xmltv(source, keys, context);
        ASSERT_FALSE(stats);
        EXPECT_TRUE(stats.error().starts_with(c.error)) << stats.error();
        // Nothing was flushed, so the guide stored before stays whole.
        EXPECT_EQ(lib.programmes().size(), 1U);
    }
}

TEST_F(XmltvReader, GzipByteOrderMarkAndPieceSizeChangeNothing)
{
    // The same guide plain and compressed. The ids are taken from the plain text, as a compressed
    // file cannot be searched for them.
    const std::string plain = test::read_file(test::testdata("xmltv/iptv-org-epg-tests/gzip_guide.xml"));
    const std::string gzip = test::read_file(test::testdata("xmltv/iptv-org-epg-tests/gzip_guide.xml.gz"));
    ASSERT_EQ(gzip.substr(0, 2), "\x1f\x8b");
    std::vector<std::vector<StoredProgramme>> results;
    // Pieces of one byte split every tag, reference and multi-byte character, and pieces of three
    // bytes split the gzip header, so state has to carry over from one piece to the next.
    const std::pair<std::string, std::size_t> inputs[]
        = { { plain, 65536 }, { gzip, 65536 }, { "\xEF\xBB\xBF" + plain, 65536 }, { plain, 1 }, { gzip, 3 } };
    for (const auto& [bytes, piece] : inputs) {
        GuideLibrary lib;
        const std::int64_t playlist = lib.add_playlist();
        std::vector<GuideChannelKey> keys;
        for (const auto& id : channel_ids(plain))
            keys.push_back({ lib.add_channel(playlist, id, id), id, id });
        GuideRunContext context = lib.context(playlist);
        MemorySource source(bytes, piece);
        const auto stats = parse_xmltv(source, keys, context);
        ASSERT_TRUE(stats) << stats.error();
        results.push_back(lib.programmes());
    }
    // Without this check, five runs that stored nothing would agree with each other and pass.
    ASSERT_FALSE(results[0].empty());
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i], results[0]) << "input " << i;
}

TEST_F(XmltvReader, HandsTheStoreBatchesOf2000)
{
    std::string body;
    for (int i = 0; i < 4500; ++i) {
        // One programme a minute: i = 1500 gives day 2 and minute 60, so it starts at
        // "20240102010000" and stops 30 seconds later. No two starts are equal, so no row replaces
        // another.
        const int day = 1 + i / 1440;
        const int minute = i % 1440;
        char start[32];
        char stop[32];
        std::snprintf(start, sizeof start, "202401%02d%02d%02d00", day, minute / 60, minute % 60);
        std::snprintf(stop, sizeof stop, "202401%02d%02d%02d30", day, minute / 60, minute % 60);
        body += programme("<title>P</title>", "a", start, stop);
    }
    // Every flush is more than the progress interval after the one before, so each reports.
    std::chrono::steady_clock::time_point clock {};
    // Each reading moves the clock on by a second, which is longer than the 700 ms progress
    // interval.
    m_context.monotonic_now = [&clock] { return clock += std::chrono::seconds(1); };
    std::vector<std::int64_t> totals;
    m_context.progress
        = [&](std::int64_t, const std::string&, std::int64_t total) { totals.push_back(total); };
    // The fixture has already started the source on its default clock; starting it again measures
    // the interval from the test's clock.
    begin_guide_source(m_context, "auto_1");
    const auto stats = read(document(body));
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->kept, 4500U);
    // Two full batches and the 500 programmes left at the end of the document.
    EXPECT_EQ(totals, (std::vector<std::int64_t> { 2000, 4000, 4500 }));
}

TEST_F(XmltvReader, AStoreFailureInTheSecondBatchStopsReadingWithTheFirstWritten)
{
    std::string body;
    for (int i = 0; i < 4500; ++i) {
        const int minute = i % 1440;
        char start[32];
        std::snprintf(start, sizeof start, "202401%02d%02d%02d00", 1 + i / 1440, minute / 60, minute % 60);
        std::string stop = start;
        // The stamp has 14 digits, so index 13 is the last digit of the seconds: each programme
        // ends one second after it starts.
        stop[13] = '1';
        // Programme 3000 lies in the second batch, which holds 2000 to 3999.
        body += programme(i == 3000 ? "<title>boom</title>" : "<title>P</title>", "a", start, stop);
    }
    m_lib.exec(
        "INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('a', 'old', 1, 2);"
        "CREATE TRIGGER refuse BEFORE INSERT ON epg_programs WHEN NEW.title = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    const auto stats = read(document(body));
    // The parse itself succeeds even though the store failed, so a caller has to look at the
    // context's error as well as at the result.
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->kept, 4000U); // reading stopped where the second batch was handed over
    EXPECT_EQ(m_context.error, std::optional<std::string>("sqlite: disk is full"));
    // The first batch had already replaced the old row, so exactly its own 2000 rows are left;
    // nothing of the second batch stays.
    EXPECT_EQ(m_lib.programmes().size(), 2000U);
    EXPECT_EQ(m_context.programme_total, 2000);
}

// What a well-formedness parser finds in a guide: the programmes of known channels with
// both times, their first title that has text.
struct Oracle {
    // The known channels. They must be filled in before read(), as a programme on any other
    // channel is ignored.
    std::set<std::string> channels;
    // Counts each accepted programme, even when a later one has the same channel and start; slots
    // holds such a pair once, as the table does. The two differ for guides with duplicates.
    std::uint64_t kept = 0;
    std::set<std::pair<std::string, std::int64_t>> slots;
    // Overwritten by each later programme in the same slot, because the store also lets the last
    // one win.
    std::map<std::pair<std::string, std::int64_t>, std::string> last_title;

    bool in_programme = false;
    bool in_title = false;
    std::string channel, start, stop, title, text;

    static std::string attr(const XML_Char** atts, std::string_view name)
    {
        // Expat passes attributes as one array of alternating names and values, ended by a null
        // pointer.
        for (int i = 0; atts[i] != nullptr; i += 2) {
            if (name == atts[i])
                return atts[i + 1];
        }
        return {};
    }
    // Unicode white space around a title (a no-break space, say) is no part of it.
    static std::string trimmed(const std::string& s) { return std::string(util::trim_white_space(s)); }

    // Expat takes plain function pointers, so the handlers capture nothing and reach this object
    // through the user data pointer.
    void read(const std::string& xml)
    {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, this);
        XML_SetElementHandler(
            parser,
            [](void* self, const XML_Char* name, const XML_Char** atts) {
                auto& o = *static_cast<Oracle*>(self);
                if (std::string_view(name) == "programme") {
                    o.in_programme = true;
                    o.channel = attr(atts, "channel");
                    o.start = attr(atts, "start");
                    o.stop = attr(atts, "stop");
                    o.title.clear();
                } else if (o.in_programme && std::string_view(name) == "title") {
                    o.in_title = true;
                    o.text.clear();
                }
            },
            [](void* self, const XML_Char* name) {
                auto& o = *static_cast<Oracle*>(self);
                if (std::string_view(name) == "title" && o.in_title) {
                    o.in_title = false;
                    // A title that is blank after trimming leaves this empty, so the next title of
                    // the programme is tried; once one has text, later ones are ignored.
                    if (o.title.empty())
                        o.title = trimmed(o.text);
                } else if (std::string_view(name) == "programme") {
                    o.in_programme = false;
                    // Times and base64 go through the same functions the reader's tests include,
                    // so the comparison is about structure: which programmes count and which title
                    // belongs to them.
                    const auto start = parse_xmltv_time(o.start);
                    const auto stop = parse_xmltv_time(o.stop);
                    // The same rule for usable times as in the small documents above: both
                    // present, and the stop after the start.
                    if (!o.channels.contains(o.channel) || !start || !stop || *stop <= *start)
                        return;
                    ++o.kept;
                    o.slots.insert({ o.channel, *start });
                    o.last_title[{ o.channel, *start }] = maybe_decode_base64(o.title);
                }
            });
        XML_SetCharacterDataHandler(parser, [](void* self, const XML_Char* s, int len) {
            auto& o = *static_cast<Oracle*>(self);
            // Expat may deliver one run of text in several calls, for instance around a reference,
            // so the pieces are appended.
            if (o.in_title)
                o.text.append(s, static_cast<std::size_t>(len));
        });
        // The whole document is passed in one call marked as final. A guide that is not well
        // formed fails here, so the test's list holds well-formed files.
        ASSERT_EQ(XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1), XML_STATUS_OK)
            << XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
    }
};

TEST_F(XmltvReader, RealGuidesGiveWhatAWellFormednessParserFinds)
{
    const char* files[] = {
        "xmltv/iptv-org-epg-2021/programme-tv.net-2021-03-12.xml",
        "xmltv/iptv-org-epg-tests/base.guide.xml",
        "xmltv/iptv-org-epg-tests/multilang.guide.xml",
        "xmltv/iptv-org-epg-tests/multiple_channels.guide.xml",
        "xmltv/xmltv-project/amp.xml",
        "xmltv/xmltv-project/dups.xml",
        "xmltv/xmltv-project/overlap.xml",
        "xmltv/xmltv-project/whitespace.xml",
        "xmltv/xmltv-project/x-whatever.xml",
        "xmltv/xmltv-project/test_empty.xml",
        "xmltv/xmltv-project/empty.xml",
        "xmltv/large/roku-all-2026-08.xml.gz",
        "xmltv/large/samsungtvplus-all-2026-08.xml.gz",
    };
    for (const std::string file : files) {
        SCOPED_TRACE(file);
        const auto path = test::testdata(file);
        // The expat side needs plain text, so compressed files are unpacked for it. The reader is
        // given the file's bytes as they are and unpacks them itself.
        const std::string xml = file.ends_with(".gz") ? test::read_gzip_file(path) : test::read_file(path);
        const std::vector<std::string> ids = channel_ids(xml);
        Oracle oracle;
        oracle.channels = std::set<std::string>(ids.begin(), ids.end());
        oracle.read(xml);

        GuideLibrary lib;
        const std::int64_t playlist = lib.add_playlist();
        std::vector<GuideChannelKey> keys;
        // Id 0 and an empty name: an empty name matches no guide channel, so programmes arrive by
        // equal tvg id alone and no channel rows are needed.
        for (const auto& id : oracle.channels)
            keys.push_back({ 0, id, "" });
        GuideRunContext context = lib.context(playlist);
        MemorySource source(test::read_file(path));
        const auto stats = parse_xmltv(source, keys, context);
        ASSERT_TRUE(stats) << stats.error();
        // Every accepted programme is compared here, duplicates included; the rows below are
        // compared with the distinct slots, since duplicates share a row.
        EXPECT_EQ(stats->kept, oracle.kept);
        const auto stored = lib.programmes();
        ASSERT_EQ(stored.size(), oracle.slots.size());
        for (const auto& row : stored) {
            const auto title = oracle.last_title.find({ row.tvg_id, row.start });
            ASSERT_NE(title, oracle.last_title.end());
            EXPECT_EQ(row.title, title->second);
        }
    }
}

TEST_F(XmltvReader, MalformedRealGuidesStopAtTheirFirstBareAmpersand)
{
    for (const std::string file : { "xmltv/iptv-org-epg-2021/guide_ru-2021-03-10.xml",
             "xmltv/iptv-org-epg-2021/tvguide.co.uk-2021-03-11.xml" }) {
        SCOPED_TRACE(file);
        const std::string xml = test::read_file(test::testdata(file));
        // The first "&" in text that begins no reference (one in an attribute only empties
        // that attribute).
        const auto in_tag = [&](std::size_t at) { return xml.rfind('<', at) > xml.rfind('>', at); };
        // Steps over each "&amp;" and each ampersand inside a tag, and stops at the first one
        // left.
        std::size_t bare = xml.find('&');
        while (bare != std::string::npos && (xml.compare(bare, 5, "&amp;") == 0 || in_tag(bare)))
            bare = xml.find('&', bare + 1);
        // A file without a bare ampersand would not test anything here.
        ASSERT_NE(bare, std::string::npos);
        std::vector<std::string> ids = channel_ids(xml);
        GuideLibrary lib;
        const std::int64_t playlist = lib.add_playlist();
        std::vector<GuideChannelKey> keys;
        for (const auto& id : ids)
            keys.push_back({ 0, id, "" });
        GuideRunContext context = lib.context(playlist);
        MemorySource source(xml);
        const auto stats = parse_xmltv(source, keys, context);
        ASSERT_FALSE(stats);
        // The files are not compressed, so a position in the text is also the byte the reader
        // reports.
        EXPECT_TRUE(stats.error().starts_with("XML error at byte " + std::to_string(bare) + ": "))
            << stats.error();
        // What was flushed before the error stays; here the error comes before the first batch fills.
        EXPECT_EQ(lib.programmes().size(), context.programme_total);
    }
}

} // namespace
} // namespace vexa::guide
