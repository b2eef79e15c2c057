// The text repair, the name cleaner and the preparation of a local file.
#include <chrono>
#include <future>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "subtitles/fix.h"
#include "subtitles/subtitle_files.h"
#include "subtitles_fixture.h"

namespace vexa::subtitles {
namespace {

namespace fs = std::filesystem;

TEST(SubtitleRepair, ReferencesAsTheTableSays)
{
    struct Case {
        std::string in;
        std::optional<std::string> out; // none: no change
    };
    const Case cases[] = {
        { "Tom &amp; Jerry", "Tom & Jerry" },
        { "Tom & Jerry", std::nullopt },
        { "AT&T", std::nullopt },
        { "&AMP; &Amp; &lt; &gt; &hellip;", std::nullopt },
        { "&#233; &#xE9; &#X00e9; &#+233;", "é é é é" },
        { "&#60; &#x3C; &#62; &#x3e;", std::nullopt },
        { "&#55296; &#1114112; &#x110000;", std::nullopt },
        { "&#x10FFFF;", "\xF4\x8F\xBF\xBF" },
        { "&#00000065;", "A" },
        { "&#000000065; &#;", std::nullopt },
        { "&#-5; &#x-5; &#x; &#x+; &#12a;", std::nullopt },
        { "&#65", std::nullopt },
        { "&#65 ab;", std::nullopt },
        { "&#&#65;", "&#A" },
        { "&amp;#233;", "é" },
        { "&amp;quot;", "\"" },
        { "&amp;nbsp;", "&nbsp;" },
        { "&amp;amp;", "&amp;" },
        { "&#0;", std::string("\0", 1) },
        { "a&nbsp;b&rlm;c&lrm;d&quot;e&apos;f&#39;",
            "a\xC2\xA0"
            "b\xE2\x80\x8F"
            "c\xE2\x80\x8E"
            "d\"e'f'" },
        { "\xEF\xBB\xBF"
          "&amp;",
            "\xEF\xBB\xBF&" },
        { "&amp;", "&" },
        { "1\r\nA &amp; B\r\n\r\n", "1\r\nA & B\r\n\r\n" },
        // One invalid byte anywhere: the ASCII forms, and no numeric decoding.
        { "\xFF a&nbsp;b&rlm;c&lrm;d &#233; &amp;", "\xFF a bcd &#233; &" },
        { "\xEF\xBB\xBF\xC3&nbsp;", "\xEF\xBB\xBF\xC3 " },
        { "&", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fix_subtitle_text(c.in), c.out);
    }
}

TEST(SubtitleNames, Cleaning)
{
    const std::pair<std::string, std::string> cases[] = {
        { "My Movie (2020).srt", "My_Movie_2020_.srt" },
        { "Ça va.srt", "_a_va.srt" },
        { "a_ b", "a__b" },
        { "___", "subtitle" },
        { "", "subtitle" },
        { "../x/./y", ".._x_._y" },
        { std::string(300, 'a'), std::string(120, 'a') },
        { std::string(119, 'a') + "éé", std::string(119, 'a') + "_" },
    };
    for (const auto& [name, cleaned] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sanitize_subtitle_name(name), cleaned);
    }
}

class Prepare : public testing::SubtitlesTest { };

TEST_F(Prepare, WritesARepairedCopyOnlyWhenNeeded)
{
    const fs::path mine = m_xdg.root() / "mine";
    fs::create_directories(mine);
    const std::string timing = "00:00:01,000 --> 00:00:02,000\n";
    test::write_file(mine / "Film.srt", "1\n" + timing + "A &amp; B\n");
    test::write_file(mine / "Plain.srt", "1\n" + timing + "A & B\n");
    const std::string copy = (m_xdg.data_dir() / "opensubtitles" / "local" / "Film.srt").string();
    EXPECT_EQ(m_lib.ok("subtitle_prepare", { { "path", (mine / "Film.srt").string() } }), copy);
    EXPECT_EQ(test::read_file(copy), "1\n" + timing + "A & B\n");
    EXPECT_EQ(test::read_file(mine / "Film.srt"), "1\n" + timing + "A &amp; B\n")
        << "the user's file is never written";
    // A file that needs no repair is loaded as it is, also through a link, and so is a PGS
    // stream libmpv opens.
    test::write_file(mine / "Film.sup", test::pgs_stream(4));
    fs::create_symlink(mine / "Plain.srt", mine / "Linked.srt");
    for (const std::string& path : { (mine / "Plain.srt").string(), (mine / "missing.srt").string(),
             (mine / "Linked.srt").string(), (mine / "Film.sup").string() })
        EXPECT_EQ(m_lib.ok("subtitle_prepare", { { "path", path } }), path);
    // A copy is written as libmpv will get it: cues without numbers are numbered.
    test::write_file(mine / "My Film (1).srt", timing + "&amp;\n\n" + timing + "B\n");
    EXPECT_EQ(m_lib.ok("subtitle_prepare", { { "path", (mine / "My Film (1).srt").string() } }),
        (m_xdg.data_dir() / "opensubtitles" / "local" / "My_Film_1_.srt").string());
    EXPECT_EQ(test::read_file(m_xdg.data_dir() / "opensubtitles" / "local" / "My_Film_1_.srt"),
        "1\n" + timing + "&\n\n2\n" + timing + "B\n");
}

// A file that is no subtitle the player takes is refused with the player's own text and never
// copied: one that needs no repair, one the repair turns into an edit list ("&#35;" becomes
// "#"), one that reads as SubRip here but that libavformat would open as something else, and
// a PGS stream too short for libavformat's probe to score it as high as libmpv asks.
TEST_F(Prepare, AFileThatIsNoSubtitleIsRefusedAndNotCopied)
{
    const std::string bodies[] = {
        "#EXTM3U\nhttp://127.0.0.1:9/x.ts\n",
        "&#35; mpv EDL v0\n/home/u/private.mp4\n",
        "1" + std::string(64, ' ')
            + "\n00:00:00,000 --> 00:00:30,000\nc=IN IP4 127.0.0.1\nm=text 7600 RTP/AVP 98\n&amp;\n",
        test::pgs_stream(2),
        test::pgs_stream(3),
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        const fs::path source = m_xdg.root() / "Film.srt";
        test::write_file(source, body);
        const auto answer = m_lib.call("subtitle_prepare", { { "path", source.string() } });
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(),
            "{\"message\":\"subtitle refused: not a subtitle file (SubRip, WebVTT, ASS/SSA, MicroDVD, "
            "TTML or PGS)\",\"status\":415}");
        EXPECT_FALSE(fs::exists(m_xdg.data_dir() / "opensubtitles" / "local" / "Film.srt"));
    }
}

TEST_F(Prepare, ReadsOnlyRegularFilesUpToTheCap)
{
    const fs::path mine = m_xdg.root() / "mine";
    fs::create_directories(mine / "Folder.srt");
    // A file at the cap is read and repaired; one byte more is left as it is.
    std::string at_cap(MAX_SUBTITLE_BYTES, 'x');
    const std::string cue = "1\n00:00:01,000 --> 00:00:02,000\n&amp;";
    at_cap.replace(0, cue.size(), cue);
    test::write_file(mine / "AtCap.srt", at_cap);
    test::write_file(mine / "OverCap.srt", at_cap + "x");
    for (const std::string& path :
        { std::string("/dev/zero"), (mine / "Folder.srt").string(), (mine / "OverCap.srt").string() }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_lib.ok("subtitle_prepare", { { "path", path } }), path);
    }
    const std::string copy = (m_xdg.data_dir() / "opensubtitles" / "local" / "AtCap.srt").string();
    EXPECT_EQ(m_lib.ok("subtitle_prepare", { { "path", (mine / "AtCap.srt").string() } }), copy);
    EXPECT_EQ(fs::file_size(copy), MAX_SUBTITLE_BYTES - 4);
    EXPECT_FALSE(fs::exists(m_xdg.data_dir() / "opensubtitles" / "local" / "OverCap.srt"));
}

TEST_F(Prepare, TheRepairedCopyOfAFileAtTheCapIsOneThePlayerTakes)
{
    // The references whose decoded form comes closest to their own length ("&#65536;", 8
    // bytes, becomes 4), filling a file to the cap.
    const std::string dense = "&#65536;&#x10000;&#xFFFF;&#x800;&#128;&nbsp;&rlm;&#0;";
    std::string text = "1\n00:00:01,000 --> 00:00:02,000\n";
    while (text.size() + dense.size() <= MAX_SUBTITLE_BYTES)
        text += dense;
    text.resize(MAX_SUBTITLE_BYTES, 'x');
    const fs::path source = m_xdg.root() / "Dense.srt";
    test::write_file(source, text);
    const auto copy = m_lib.ok("subtitle_prepare", { { "path", source.string() } }).get<std::string>();
    ASSERT_NE(copy, source.string());
    EXPECT_LT(fs::file_size(copy), MAX_SUBTITLE_BYTES);
    const auto taken = player::read_subtitle_file(copy);
    ASSERT_TRUE(taken.has_value()) << taken.error().text();
    EXPECT_EQ(taken->size(), fs::file_size(copy));
}

TEST_F(Prepare, AFifoIsAnsweredAtOnceAndNotReadFrom)
{
    const fs::path fifo = m_xdg.root() / "Pipe.srt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open at both ends, with a subtitle waiting in it: a reader would take it and then
    // wait for more for ever. Closing it at the end lets such a reader see the end.
    struct Ends {
        int fd = -1;
        ~Ends()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } ends { ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) };
    ASSERT_GE(ends.fd, 0);
    ASSERT_EQ(::write(ends.fd, "&amp;", 5), 5);
    auto answer = std::async(std::launch::async, [&] {
        return m_lib.call("subtitle_prepare", { { "path", fifo.string() } });
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    test::RecordedAnswer outcome;
    try {
        outcome = answer.get();
    } catch (const std::exception& error) {
        FAIL() << error.what();
    }
    ASSERT_TRUE(outcome.ok) << outcome.text();
    EXPECT_EQ(outcome.value(), fifo.string());
    ::fcntl(ends.fd, F_SETFL, O_NONBLOCK);
    char waiting[8] = {};
    EXPECT_EQ(::read(ends.fd, waiting, sizeof waiting), 5) << "the FIFO was read from";
}

} // namespace
} // namespace vexa::subtitles
