// The download: file names, the cache, unpacking (gzip, ZIP entries stored and deflated), the
// size cap, the link's scheme, the quota update, the saved choice, and concurrent picks.
#include <future>

#include <gtest/gtest.h>
#include <zlib.h>

#include "subtitles/saved_subtitle.h"
#include "subtitles/subtitle_download.h"
#include "subtitles/subtitle_files.h"
#include "subtitles_fixture.h"

namespace vexa::subtitles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;

// Yields a bare deflate stream, the form a ZIP entry of method 8 holds. The negative window bits
// (-15) tell zlib to leave out its own header and trailer; with them a ZIP reader would meet two
// extra bytes before the first block.
std::string raw_deflate(std::string_view data)
{
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for this input, so one deflate call with Z_FINISH can
    // take everything in and end the stream, with no loop to grow the buffer.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer was sized for the worst case. Without this cut the unused zero bytes would count
    // as entry data and falsify the sizes that the callers write from data.size().
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Appends the low byte first, as ZIP stores its numbers: 0x0814 goes out as 14 08. The ZIP
// builders below write their numeric fields through this or through put_u32.
void put_u16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

// One local file header and its data, as a ZIP writer lays them out.
std::string zip_entry(std::string_view name, std::string_view content, std::uint16_t method = 0)
{
    // Method 8 is deflate; for other values the content goes in as it is. The method number is
    // written unchanged, so a caller must pass 0 or 8 to get an entry whose data fits its header.
    const std::string data = method == 8 ? raw_deflate(content) : std::string(content);
    // The fixed part of the header comes to 30 bytes: signature at 0, flags at 6, method at 8,
    // sizes at 18 and 22, name length at 26, extra length at 28. Tests patch finished entries at
    // such offsets, so a field added or moved here breaks them.
    std::string out = "PK\x03\x04";
    put_u16(out, 20); // version
    put_u16(out, 0); // flags
    put_u16(out, method);
    put_u16(out, 0); // time
    put_u16(out, 0); // date
    out.append(4, '\0'); // crc, not checked
    // Both sizes are four bytes wide and go out as two halves, low half first: 0xA00001 becomes
    // 0x0001 and then 0x00A0. The first is the size as packed, the second the size once unpacked.
    put_u16(out, static_cast<std::uint16_t>(data.size() & 0xFFFF));
    put_u16(out, static_cast<std::uint16_t>(data.size() >> 16));
    put_u16(out, static_cast<std::uint16_t>(content.size() & 0xFFFF));
    put_u16(out, static_cast<std::uint16_t>(content.size() >> 16));
    put_u16(out, static_cast<std::uint16_t>(name.size()));
    // Two extra bytes follow the name, so a reader that ignores this length starts the data two
    // bytes early. For "Film.srt" the data begins at 30 + 8 + 2 = 40.
    put_u16(out, 2); // extra field length
    out.append(name);
    out.append("\0\0", 2);
    out.append(data);
    return out;
}

// Low half first, which with put_u16 gives the four bytes in little-endian order.
void put_u32(std::string& out, std::uint32_t value)
{
    put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

// The three shapes of the descriptor after the data. Signed is signature, checksum and two 4-byte
// sizes, 16 bytes; Unsigned drops the signature, 12 bytes; Zip64 keeps it and widens both sizes to
// 8 bytes, 24 in all.
enum class Descriptor { Signed, Unsigned, Zip64 };

// An entry as a writer to a stream lays it out (flag bit 3): no sizes in the local header, a
// data descriptor after the data, with or without its signature.
std::string streamed_zip_entry(
    std::string_view name, std::string_view content, std::uint16_t method, Descriptor descriptor)
{
    const std::string data = method == 8 ? raw_deflate(content) : std::string(content);
    std::string out = "PK\x03\x04";
    put_u16(out, 20); // version
    // Bit 3 tells the reader that the zero sizes below are placeholders. The end of the data must
    // then be found from the deflate stream itself or from the descriptor behind it.
    put_u16(out, 0x08); // flags: sizes after the data
    put_u16(out, method);
    put_u32(out, 0); // time, date
    put_u32(out, 0); // crc
    put_u32(out, 0); // compressed size
    put_u32(out, 0); // size
    put_u16(out, static_cast<std::uint16_t>(name.size()));
    put_u16(out, 0); // extra field length
    out.append(name);
    out.append(data);
    if (descriptor != Descriptor::Unsigned)
        out.append("PK\x07\x08");
    // A value that matches no content here, so a reader that began to verify checksums would fail
    // these tests.
    put_u32(out, 0x12345678); // crc, not checked
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // The upper four bytes of the packed size. As the numbers are little-endian, a zero half after
    // the low one widens the value without changing it; the unpacked size below is widened the
    // same way.
    if (descriptor == Descriptor::Zip64)
        put_u32(out, 0);
    put_u32(out, static_cast<std::uint32_t>(content.size()));
    if (descriptor == Descriptor::Zip64)
        put_u32(out, 0);
    return out;
}

// Cuts 16 bytes, the length of a Signed descriptor. An entry built with Unsigned would lose 4
// bytes of its data as well, and a Zip64 one would keep 8 bytes of its descriptor.
std::string without_descriptor(std::string entry)
{
    entry.resize(entry.size() - 16);
    return entry;
}

// The signature that ends a ZIP, with filler behind it. The archives here have no central
// directory records, so entries have to be found by walking the local headers, and this marks
// where the walk stops.
constexpr std::string_view CENTRAL_DIRECTORY_END = "PK\x05\x06 and the rest";

// The name is built as content, id and file name joined by dashes. It has to remain a single path
// component whatever the service or the caller supplies, because it is placed directly in the
// download folder.
TEST(SubtitleFileNames, FromContentIdAndName)
{
    struct Case {
        std::string content;
        std::int64_t id;
        std::optional<std::string> file_name;
        std::string name;
    };
    // Without a file name, "subtitle-" and the id stand in. A run of unwanted characters becomes
    // one underscore, so " (" in the second row gives a single "_"; slashes go the same way while
    // dots stay, which turns "../passwd" into ".._passwd". A known subtitle extension is kept in
    // its own case, and other names get ".srt" appended, as in "Film.txt.srt".
    const Case cases[] = {
        { "movie-12", 77, std::nullopt, "movie-12-77-subtitle-77.srt" },
        { "series-5-episode-9", 3, "My Movie (2020).srt", "series-5-episode-9-3-My_Movie_2020_.srt" },
        { "movie-1", 1, "Film.SRT", "movie-1-1-Film.SRT" },
        { "movie-1", 1, "Film.txt", "movie-1-1-Film.txt.srt" },
        { "movie-1", 1, "Film", "movie-1-1-Film.srt" },
        { "movie-1", 1, "Film.ttml", "movie-1-1-Film.ttml" },
        { "movie-1", 1, "Film.SUB", "movie-1-1-Film.SUB" },
        { "../../etc/x", -4, "../passwd", ".._.._etc_x--4-.._passwd.srt" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subtitle_file_name(Pick { c.id, c.content, "l", "en", c.file_name }), c.name);
    }
}

// Covers take_zip_entry and gunzip directly, without the service: which entry is chosen, that it
// comes back unpacked under its full name in the archive, and which of the two failures is
// reported.
TEST(SubtitleZip, TakesTheFirstSubtitleEntry)
{
    const std::string film = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
    struct Case {
        std::string label;
        std::string archive;
        std::optional<std::string> name; // none: no usable entry
    };
    // Some rows damage a sound entry at a known offset. Byte 8 is the method, which becomes 12,
    // neither stored nor deflated. Cutting at 60 leaves 20 of the 38 data bytes that start at 40.
    // Overwriting from 46 spoils the deflate stream six bytes in while the header stays whole.
    const Case cases[] = {
        { "stored after a readme", zip_entry("readme.txt", "read me") + zip_entry("sub/Film.srt", film),
            "sub/Film.srt" },
        { "deflated",
            zip_entry("a.nfo", "x", 8) + zip_entry("Film.ASS", film, 8) + std::string(CENTRAL_DIRECTORY_END),
            "Film.ASS" },
        { "only text files",
            zip_entry("a.txt", "x") + zip_entry("b.txt", "y") + std::string(CENTRAL_DIRECTORY_END),
            std::nullopt },
        { "another method", zip_entry("Film.srt", film).replace(8, 1, "\x0C"), std::nullopt },
        { "shorter than a header", std::string("PK\x03\x04", 4) + std::string(10, '\0'), std::nullopt },
        { "data past the end", zip_entry("Film.srt", film).substr(0, 60), std::nullopt },
        { "broken deflate data", zip_entry("Film.srt", film, 8).replace(46, 4, "\xFF\xFF\xFF\xFF"),
            std::nullopt },
        { "streamed, deflated, after a streamed readme",
            streamed_zip_entry("readme.txt", "read me", 8, Descriptor::Signed)
                + streamed_zip_entry("sub/Film.srt", film, 8, Descriptor::Signed)
                + std::string(CENTRAL_DIRECTORY_END),
            "sub/Film.srt" },
        { "streamed and stored, descriptors without their signature",
            streamed_zip_entry("a.nfo", "nfo", 0, Descriptor::Unsigned)
                + streamed_zip_entry("Film.vtt", film, 0, Descriptor::Unsigned)
                + std::string(CENTRAL_DIRECTORY_END),
            "Film.vtt" },
        { "streamed with 64-bit sizes",
            streamed_zip_entry("a.txt", "x", 0, Descriptor::Zip64)
                + streamed_zip_entry("Film.ass", film, 8, Descriptor::Zip64),
            "Film.ass" },
        // A deflated entry ends by itself; a stored one without its descriptor has no known end.
        { "streamed, deflated, the descriptor cut off",
            without_descriptor(streamed_zip_entry("Film.srt", film, 8, Descriptor::Signed)), "Film.srt" },
        { "streamed, stored, the descriptor cut off",
            without_descriptor(streamed_zip_entry("Film.srt", film, 0, Descriptor::Signed)), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto entry = take_zip_entry(c.archive, MAX_SUBTITLE_BYTES);
        if (!c.name) {
            ASSERT_FALSE(entry.has_value());
            // A missing entry, an unknown method, cut data and broken data share this one failure;
            // TooLarge is kept for the size cap.
            EXPECT_EQ(entry.error(), UnpackFailure::Unsupported);
            continue;
        }
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->name, *c.name);
        EXPECT_EQ(entry->bytes, film);
    }
    // One byte over the cap. Zeros deflate to very little, so the packed entry is far below the
    // cap and the limit has to be applied to what comes out, not to what was downloaded.
    const std::string big(MAX_SUBTITLE_BYTES + 1, '\0');
    EXPECT_EQ(
        take_zip_entry(zip_entry("bomb.srt", big, 8), MAX_SUBTITLE_BYTES).error(), UnpackFailure::TooLarge);
    // The same content stored, where packed and unpacked size are equal and both already exceed
    // the cap.
    EXPECT_EQ(take_zip_entry(zip_entry("big.srt", big), MAX_SUBTITLE_BYTES).error(), UnpackFailure::TooLarge);
    EXPECT_EQ(gunzip(test::compressed_zeros(MAX_SUBTITLE_BYTES + 1, "gzip"), MAX_SUBTITLE_BYTES).error(),
        UnpackFailure::TooLarge);
    // Exactly the cap still passes: the limit is inclusive, and the line above shows that one more
    // byte fails.
    EXPECT_EQ(gunzip(test::compressed_zeros(MAX_SUBTITLE_BYTES, "gzip"), MAX_SUBTITLE_BYTES)->size(),
        MAX_SUBTITLE_BYTES);
}

// Drives the download commands against the fake service and looks at the files they leave. Tests
// share the content "movie-12" by default, so picks with different ids replace one another as the
// saved choice of one item.
class Download : public testing::SubtitlesTest {
protected:
    // Builds the command's arguments. The "fileName" key is left out altogether when no name is
    // given, which leads to the "subtitle-<id>" name.
    json pick(std::int64_t id, std::optional<std::string> file_name = std::nullopt,
        std::string content = "movie-12")
    {
        json p = { { "fileId", id }, { "content", content }, { "label", "Release" }, { "language", "en" } };
        if (file_name)
            p["fileName"] = *file_name;
        return { { "pick", p } };
    }
    fs::path folder() const { return m_xdg.data_dir() / "opensubtitles"; }
    // Counts at any depth and includes unfinished ".part" files, so a result of 0 also proves that
    // nothing half-written was left behind.
    std::size_t files_in_folder() const
    {
        std::size_t count = 0;
        // With an error code, opening a folder that does not exist gives the end iterator instead
        // of throwing. The count is then 0, which is what tests expect when no download has
        // created the folder.
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(folder(), ignored);
             it != fs::recursive_directory_iterator(); ++it)
            count += it->is_regular_file();
        return count;
    }
};

// One story told in order: the request counts are running totals, so a step added in the middle
// shifts the numbers after it. Total 1 is the first pick, 2 the other file, 3 to 6 the four
// refetches.
TEST_F(Download, StoresRepairsRemembersAndUsesTheCache)
{
    sign_in();
    const json answer = m_lib.ok("opensubs_download", pick(77));
    const std::string path = (folder() / "movie-12-77-subtitle-77.srt").string();
    EXPECT_EQ(answer,
        json({ { "saved",
                   { { "path", path }, { "language", "en" }, { "label", "Release" }, { "offset", 0.0 } } },
            { "remaining", 19 }, { "resetTimeUtc", "2025-02-13T23:59:59.999Z" }, { "cached", false } }));
    // The stored bytes are the repaired text with its CRLF line ends intact; the repair does not
    // normalise them.
    EXPECT_EQ(test::read_file(path), "1\r\n00:00:01,000 --> 00:00:03,000\r\nSubtitle 77 & friends\r\n\r\n");
    EXPECT_EQ(json::parse(m_service.api_requests("download")[0].body), json({ { "file_id", 77 } }));
    // The header is sent because the test signed in first. The quota in the answer belongs to that
    // account, and the next check reads it back through the status command.
    EXPECT_TRUE(m_service.api_requests("download")[0].header("Authorization").has_value());
    EXPECT_EQ(m_lib.ok("opensubs_status")["user"]["remainingDownloads"], 19);
    // The saved choice is stored per content, and reading it gives the same object the download
    // answered with.
    EXPECT_EQ(m_lib.ok("opensubs_saved", { { "content", "movie-12" } }), answer["saved"]);

    // Picked again: answered from disk, the offset kept, nothing sent.
    m_lib.ok("opensubs_set_offset", { { "content", "movie-12" }, { "offset", 2.5 } });
    const json cached = m_lib.ok("opensubs_download", pick(77));
    EXPECT_EQ(cached["cached"], true);
    // Quota figures come from the service's reply. A cache hit has no reply, so both are null
    // rather than a remembered 19 that could be out of date.
    EXPECT_EQ(cached["remaining"], nullptr);
    EXPECT_EQ(cached["resetTimeUtc"], nullptr);
    EXPECT_EQ(cached["saved"]["offset"], 2.5);
    EXPECT_EQ(m_service.api_requests("download").size(), 1u);

    // Another file for the item starts at offset 0; an empty file on disk is fetched again, and
    // so is one that is no subtitle (saved before files were checked, or changed since).
    EXPECT_EQ(m_lib.ok("opensubs_download", pick(78))["saved"]["offset"], 0.0);
    // The offset 0 above belongs to file 78, now the saved choice of "movie-12". File 77 is still
    // on disk from the first pick, so emptying it tests the cache check and not a missing file.
    test::write_file(path, "");
    EXPECT_EQ(m_lib.ok("opensubs_download", pick(77))["cached"], false);
    EXPECT_EQ(m_service.api_requests("download").size(), 3u);
    test::write_file(path, "# mpv EDL v0\n/home/u/private.mp4\n");
    EXPECT_EQ(m_lib.ok("opensubs_download", pick(77))["cached"], false);
    EXPECT_EQ(m_service.api_requests("download").size(), 4u);
    // The refetch replaced the edit list on disk; answering "cached": false would not prove that
    // by itself.
    EXPECT_EQ(test::read_file(path), "1\r\n00:00:01,000 --> 00:00:03,000\r\nSubtitle 77 & friends\r\n\r\n");
    // Nor one that reads as SubRip here but that libavformat would open as a network session,
    // nor a PGS stream too short for libmpv to open; a longer one is used as it is.
    test::write_file(path, "00:00:00,000 --> 00:00:30,000\nc=IN IP4 127.0.0.1\nm=text 7600 RTP/AVP 98\n");
    EXPECT_EQ(m_lib.ok("opensubs_download", pick(77))["cached"], false);
    EXPECT_EQ(m_service.api_requests("download").size(), 5u);
    // The argument is the number of segments. Three are refused and four accepted, so the two
    // steps pin the limit from both sides.
    test::write_file(path, test::pgs_stream(3));
    EXPECT_EQ(m_lib.ok("opensubs_download", pick(77))["cached"], false);
    EXPECT_EQ(m_service.api_requests("download").size(), 6u);
    test::write_file(path, test::pgs_stream(4));
    EXPECT_EQ(m_lib.ok("opensubs_download", pick(77))["cached"], true);
    // Still 6: the four-segment stream was used from disk, although its path ends in ".srt". The
    // check goes by content, not by extension.
    EXPECT_EQ(m_service.api_requests("download").size(), 6u);
}

// A SubRip text whose cues have no numbers is kept numbered, as the player hands it to libmpv:
// without the first number libavformat's SubRip probe scores nothing, and a session
// description among the cues would be opened as one by any player reading the saved file.
TEST_F(Download, ASubRipWithoutCueNumbersIsKeptNumbered)
{
    // The same timing line opens both cues, so the numbers 1 and 2 are the difference to look for
    // between what is served and what is saved.
    const std::string timing = "00:00:00,000 --> 00:00:30,000\n";
    std::string multicast = "c=IN IP4 239.255.0.1/1\n";
    // A hundred media lines, with ports from 7600 to 7798 in steps of two, make a first cue that
    // is very long. Numbering must still find the second cue behind it.
    for (int stream = 0; stream < 100; ++stream)
        multicast += fmt::format("m=text {} RTP/AVP 98\n", 7600 + 2 * stream);
    const std::string sessions[] = {
        "c=IN IP4 127.0.0.1\nm=text 7600 RTP/AVP 98\na=rtpmap:98 t140/1000\n",
        multicast,
        "c=IN IP4 127.0.0.1\nm=audio 7700 RTP/AVP 0\n",
    };
    // A new id for each session gives each its own file name. With one id, the second round would
    // be answered from the cache and never see its text.
    std::int64_t file = 0;
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.substr(0, 40));
        m_service.serve_file(++file, FakeReply::text(timing + session + "\n" + timing + "Bye\n"));
        const auto saved = m_lib.ok("opensubs_download", pick(file))["saved"]["path"].get<std::string>();
        // The numbers are inserted in front of the timing lines and the cue text is left alone,
        // session description included. The blank line between the cues comes from the "\n" after
        // the session, which itself ends in one.
        EXPECT_EQ(test::read_file(saved), "1\n" + timing + session + "\n2\n" + timing + "Bye\n");
        // The id runs from 1, so it equals the number of files expected: one more per round, and
        // no ".part" file beside them.
        EXPECT_EQ(files_in_folder(), static_cast<std::size_t>(file));
    }
}

// Takes the same unpacking through the whole command: fetch, unpack, check, repair, name and
// store. Nobody is signed in here, which the last check relies on.
TEST_F(Download, UnpacksGzipAndZip)
{
    // The entity in "Caf&#233;" shows that repair runs after unpacking: it is hidden inside the
    // packed bytes and must come out as "é".
    const std::string text = "1\n00:00:01,000 --> 00:00:02,000\nCaf&#233;\n";
    m_service.serve_file(1, FakeReply::text(test::gzip_compress(text)));
    m_service.serve_file(
        2, FakeReply::text(zip_entry("readme.txt", "x") + zip_entry("sub/Film.ASS", text, 8)));
    m_service.serve_file(3, FakeReply::text("WEBVTT\n"));
    // A binary format inside gzip. It has to come out byte for byte, untouched by the repair that
    // text gets.
    m_service.serve_file(5, FakeReply::text(test::gzip_compress(test::pgs_stream(4))));
    m_service.serve_file(4,
        FakeReply::text(streamed_zip_entry("readme.txt", "x", 8, Descriptor::Signed)
            + streamed_zip_entry("Film.srt", text, 8, Descriptor::Signed)
            + std::string(CENTRAL_DIRECTORY_END)));
    EXPECT_EQ(test::read_file(m_lib.ok("opensubs_download", pick(1))["saved"]["path"].get<std::string>()),
        "1\n00:00:01,000 --> 00:00:02,000\nCafé\n");
    const json zipped = m_lib.ok("opensubs_download", pick(2, "Film.srt"));
    // The pick said "Film.srt", but the chosen entry is "sub/Film.ASS". The stem comes from the
    // pick and the extension from the entry, in lower case; the entry's folder is dropped.
    EXPECT_EQ(zipped["saved"]["path"], (folder() / "movie-12-2-Film.ass").string());
    EXPECT_EQ(test::read_file(folder() / "movie-12-2-Film.ass"), "1\n00:00:01,000 --> 00:00:02,000\nCafé\n");
    EXPECT_EQ(test::read_file(m_lib.ok("opensubs_download", pick(3))["saved"]["path"].get<std::string>()),
        "WEBVTT\n");
    EXPECT_EQ(test::read_file(
                  m_lib.ok("opensubs_download", pick(4, "Film.srt"))["saved"]["path"].get<std::string>()),
        "1\n00:00:01,000 --> 00:00:02,000\nCafé\n")
        << "a ZIP written as a stream";
    EXPECT_EQ(test::read_file(
                  m_lib.ok("opensubs_download", pick(5, "Film.sup"))["saved"]["path"].get<std::string>()),
        test::pgs_stream(4));
    // A reply carries a remaining count even when no account is signed in. Storing it would create
    // an account record out of nothing.
    EXPECT_EQ(stored("opensubtitles.account"), std::nullopt) << "no account: no quota to store";
}

// Each case scripts the fake service, then the same pick must fail with the exact text, leave no
// file and store no choice.
TEST_F(Download, FailuresAnswerTheirTextsAndWriteNothing)
{
    // One space over the cap, deflated to a small archive. Built once here and captured by
    // reference in its case.
    const std::string bomb = zip_entry("bomb.srt", std::string(MAX_SUBTITLE_BYTES + 1, ' '), 8);
    const std::string not_a_subtitle = R"({"message":"The downloaded file is not a subtitle )"
                                       R"((SubRip, WebVTT, ASS/SSA, MicroDVD, TTML or PGS).","status":415})";
    struct Case {
        std::string label;
        std::function<void()> script;
        std::string error;
    };
    // The order matters. Cases that only serve a file rely on the standard download route, while
    // those from "an empty link" on replace that route and it stays replaced. A new case that only
    // serves a file belongs before them, or it must set its own link as the redirect case does.
    const Case cases[] = {
        { "gzip past the cap",
            [&] {
                m_service.serve_file(
                    1, FakeReply::text(test::compressed_zeros(MAX_SUBTITLE_BYTES + 1, "gzip")));
            },
            R"({"message":"The subtitle file is larger than 10 MiB and was not saved.","status":413})" },
        { "ZIP bomb", [&] { m_service.serve_file(1, FakeReply::text(bomb)); },
            R"({"message":"The subtitle file is larger than 10 MiB and was not saved.","status":413})" },
        { "not gzip after all", [&] { m_service.serve_file(1, FakeReply::text("\x1F\x8B garbage")); },
            R"({"message":"The archive did not contain a supported subtitle file.","status":415})" },
        { "a ZIP of text files", [&] { m_service.serve_file(1, FakeReply::text(zip_entry("a.txt", "x"))); },
            R"({"message":"The archive did not contain a supported subtitle file.","status":415})" },
        // Anyone can upload to the service: a file that is no subtitle is never saved, for the
        // player would open what an edit list or a playlist names.
        { "an edit list running a filter graph",
            [&] {
                // The %52% prefix is the edit list's length-quoted form: the next 52 bytes are one
                // file name, so its commas and equals signs do not end it.
                m_service.serve_file(1,
                    FakeReply::text(
                        "# mpv EDL v0\n%52%av://lavfi:sine,ametadata=mode=print:file=/home/u/.bashrc"
                        ",length=2\n"));
            },
            not_a_subtitle },
        { "an edit list naming a local file",
            [&] { m_service.serve_file(1, FakeReply::text("# mpv EDL v0\n/home/u/private.mp4\n")); },
            not_a_subtitle },
        { "a playlist",
            [&] { m_service.serve_file(1, FakeReply::text("#EXTM3U\nfile:///home/u/private.mp4\n")); },
            not_a_subtitle },
        { "a concat script",
            [&] {
                m_service.serve_file(1, FakeReply::text("ffconcat version 1.0\nfile /home/u/private.mp4\n"));
            },
            not_a_subtitle },
        { "a cue sheet",
            [&] {
                m_service.serve_file(
                    1, FakeReply::text("FILE \"/home/u/private.mp4\" WAVE\n  TRACK 01 AUDIO\n"));
            },
            not_a_subtitle },
        { "a PLS playlist",
            [&] { m_service.serve_file(1, FakeReply::text("[playlist]\nFile1=/home/u/private.mp4\n")); },
            not_a_subtitle },
        { "an edit list once repaired",
            [&] { m_service.serve_file(1, FakeReply::text("&#35; mpv EDL v0\n/home/u/private.mp4\n")); },
            not_a_subtitle },
        { "a gzipped edit list",
            [&] {
                m_service.serve_file(
                    1, FakeReply::text(test::gzip_compress("# mpv EDL v0\n/home/u/private.mp4\n")));
            },
            not_a_subtitle },
        { "an edit list named as a subtitle in a ZIP",
            [&] {
                // The ".srt" name alone does not qualify an entry. Its content is checked too, and
                // the failure is reported as an archive without a subtitle, not as a file that is
                // none.
                m_service.serve_file(
                    1, FakeReply::text(zip_entry("Film.srt", "# mpv EDL v0\n/home/u/private.mp4\n", 8)));
            },
            R"({"message":"The archive did not contain a supported subtitle file.","status":415})" },
        { "a web page",
            [&] { m_service.serve_file(1, FakeReply::text("<html><body>Not found</body></html>")); },
            not_a_subtitle },
        { "one byte", [&] { m_service.serve_file(1, FakeReply::text("x")); }, not_a_subtitle },
        // Read as SubRip by its first lines, but not by libavformat, which would open a network
        // session or an MP4 file instead.
        { "a session description behind a long cue number",
            [&] {
                // The 64 spaces push the timing line away from the cue number while the line still
                // reads as a number.
                m_service.serve_file(1,
                    FakeReply::text("1" + std::string(64, ' ')
                        + "\n00:00:00,000 --> 00:00:30,000\nc=IN IP4 127.0.0.1\nm=text 7600 RTP/AVP 98\n"));
            },
            not_a_subtitle },
        { "PGS that spells an MP4 box",
            [&] {
                // The explicit lengths keep the zero bytes, at which a plain literal would stop.
                // The first segment is a 13-byte header announcing 11 bytes (0x0B), which follow
                // as zeros; its time fields spell "ftyp" at offset 4, where an MP4 file has its
                // first box type. The second segment is a header with no data.
                m_service.serve_file(1,
                    FakeReply::text(std::string("PG\0\0ftyp\0\0\x16\0\x0B", 13) + std::string(11, '\0')
                        + std::string("PG\0\0\0\0\0\0\0\0\x80\0\0", 13)));
            },
            not_a_subtitle },
        // PGS whose segments are too few for libavformat's probe to score it as libmpv asks:
        // the player would open nothing.
        { "PGS of two segments", [&] { m_service.serve_file(1, FakeReply::text(test::pgs_stream(2))); },
            not_a_subtitle },
        { "PGS of three segments", [&] { m_service.serve_file(1, FakeReply::text(test::pgs_stream(3))); },
            not_a_subtitle },
        { "an empty file", [&] { m_service.serve_file(1, FakeReply::text("")); },
            R"({"message":"The downloaded subtitle was empty.","status":502})" },
        { "a missing file", [&] { m_service.serve_file(1, FakeReply::text("gone", 404)); },
            R"({"message":"Could not fetch the subtitle file (404).","status":404})" },
        { "an empty link",
            [&] {
                // The fraction in "remaining" must not turn into an error of its own: the empty
                // link is what gets reported.
                m_service.server().route(
                    "/api/v1/download", FakeReply::json(R"({"link":"","remaining":3.5})"));
            },
            R"({"message":"OpenSubtitles returned an empty download link.","status":502})" },
        { "no link",
            [&] { m_service.server().route("/api/v1/download", FakeReply::json(R"({"remaining":3})")); },
            R"({"message":"OpenSubtitles returned an empty download link.","status":502})" },
        { "a local file as link",
            [&] {
                m_service.server().route(
                    "/api/v1/download", FakeReply::json(R"({"link":"file:///etc/passwd"})"));
            },
            R"({"message":"OpenSubtitles returned a download link that is not a web address.","status":502})" },
        { "a link that is no valid address",
            [&] { m_service.server().route("/api/v1/download", FakeReply::json(R"({"link":"https://"})")); },
            R"({"message":"OpenSubtitles returned a download link that is not a web address.","status":502})" },
        { "a link with a space in its host",
            [&] {
                m_service.server().route(
                    "/api/v1/download", FakeReply::json(R"({"link":"https://exa mple.test/x"})"));
            },
            R"({"message":"OpenSubtitles returned a download link that is not a web address.","status":502})" },
        { "the file's address redirecting to a local file",
            [&] {
                // The link itself is a proper web address and passes the check on links. The local
                // file appears only in the redirect, so the transfer has to refuse it, hence the
                // general message with status 0.
                m_service.server().route("/api/v1/download",
                    FakeReply::json(R"({"link":")" + m_service.origin() + R"(/files/subtitle?file_id=1"})"));
                m_service.serve_file(1, FakeReply::redirect("file:///etc/passwd"));
            },
            R"({"message":"Something went wrong while contacting OpenSubtitles.","status":0})" },
        { "the daily limit",
            [&] { m_service.server().route("/api/v1/download", FakeReply::json(R"({"message":""})", 406)); },
            R"({"message":"The daily subtitle download limit has been reached.","status":406})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.script();
        EXPECT_EQ(m_lib.fails("opensubs_download", pick(1)), c.error);
        // Checked after every case, since the cases share one folder: a file left by one would be
        // counted in the next, or could answer its pick from the cache.
        EXPECT_EQ(files_in_folder(), 0u);
        EXPECT_EQ(stored("opensubtitles.saved.movie-12"), std::nullopt);
    }
    // Also proves that no local address was passed on to the server as a request target.
    for (const auto& request : m_service.server().requests())
        EXPECT_EQ(request.target.find("file:"), std::string::npos) << request.target;
}

// Both picks resolve to the same path. The second must wait for the first and then find its file,
// so one fetch serves both and exactly one answer is marked as cached.
TEST_F(Download, TwoDownloadsOfOnePathTakeTurns)
{
    std::promise<void> first_arrived;
    std::promise<void> release;
    // Shared, because the handler keeps its own copy and a plain future cannot be copied.
    auto released = release.get_future().share();
    std::atomic<int> fetches { 0 };
    m_service.server().route("/files/subtitle", [&, released](const test::FakeRequest&) {
        // Only the first fetch signals and waits. Setting the promise a second time would throw,
        // so a wrongly repeated fetch is merely counted and shows up in the check at the end.
        if (++fetches == 1) {
            first_arrived.set_value();
            // Bounded, so that a failed assertion below cannot hang the run: the async future
            // waits for its thread when it is destroyed, and that thread may be standing here.
            released.wait_for(std::chrono::seconds(60));
        }
        return FakeReply::text("1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    });
    auto first = std::async(std::launch::async, [&] { return m_lib.call("opensubs_download", pick(5)); });
    // From here on the first download is known to be inside its fetch, so the second one cannot
    // overtake it.
    ASSERT_EQ(first_arrived.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto second = std::async(std::launch::async, [&] { return m_lib.call("opensubs_download", pick(5)); });
    // The second thread may not have reached the command yet. The result is the same either way:
    // it waits for its turn, or it arrives later and finds the finished file.
    release.set_value();
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a.ok && b.ok) << a.text() << b.text();
    EXPECT_EQ(a.value()["cached"], false);
    EXPECT_EQ(b.value()["cached"], true);
    EXPECT_EQ(fetches.load(), 1);
}

// Data is written to a ".part" file and then renamed to its final name. Here the last step fails,
// and the part file shows that the earlier ones were done.
TEST_F(Download, AFailedRenameLeavesThePartFile)
{
    // The exact name pick(9) leads to, taken up by a folder that ends up holding "inside". If the
    // naming rule changes, this path must follow, or the rename will simply succeed.
    const fs::path path = folder() / "movie-12-9-subtitle-9.srt";
    fs::create_directories(path / "blocker"); // a non-empty folder cannot be replaced by a file
    fs::remove(path / "blocker");
    fs::create_directories(path / "inside");
    const std::string error = m_lib.fails("opensubs_download", pick(9));
    // The operating system's own error text reaches the caller, as a local failure with status 500
    // and not as one of the service's.
    EXPECT_NE(error.find("(os error "), std::string::npos) << error;
    EXPECT_NE(error.find("\"status\":500"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(folder() / "movie-12-9-subtitle-9.part"));
}

} // namespace
} // namespace vexa::subtitles
