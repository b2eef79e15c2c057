// The saved choice of each item: its stored form, the offset's limits, forgetting, and the
// repair of the remembered file, which touches only files in the subtitles folder.
#include <gtest/gtest.h>

#include "subtitles/saved_subtitle.h"
#include "subtitles_fixture.h"

namespace vexa::subtitles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Pins the stored text exactly, because records already saved have to stay readable.
TEST(SavedSubtitleForm, WritesAndReads)
{
    // Quotes are escaped and "é" is written as it is. A zero offset is written as 0.0, not left
    // out.
    EXPECT_EQ(serialize_saved({ "/p/a \"b\".srt", "pt-BR", "Ré", 0.0 }),
        R"({"path":"/p/a \"b\".srt","language":"pt-BR","label":"Ré","offset":0.0})");
    EXPECT_EQ(
        serialize_saved({ "p", "l", "x", 1.5 }), R"({"path":"p","language":"l","label":"x","offset":1.5})");
    // A record may also be an array in field order, with the offset optional in both forms and 0
    // when missing. Unknown fields are ignored, but a repeated field, text after the value or an
    // offset in quotes makes the record unreadable.
    const std::pair<std::string, std::optional<Saved>> cases[] = {
        { R"({"path":"p","language":"l","label":"x"})", Saved { "p", "l", "x", 0.0 } },
        { R"({"path":"p","language":"l","label":"x","offset":-2,"extra":[1]})",
            Saved { "p", "l", "x", -2.0 } },
        { R"( ["p","l","x",1e1] )", Saved { "p", "l", "x", 10.0 } },
        { R"(["p","l","x"])", Saved { "p", "l", "x", 0.0 } },
        { R"({"language":"l","label":"x"})", std::nullopt },
        { R"({"path":"p","language":"l","label":"x","label":"y"})", std::nullopt },
        { R"({"path":"p","language":"l","label":"x"} x)", std::nullopt },
        { R"({"path":"p","language":"l","label":"x","offset":"1"})", std::nullopt },
        { R"(["p","l"])", std::nullopt },
        { "5", std::nullopt },
    };
    for (const auto& [text, saved] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_saved(text), saved);
    }
}

class SavedChoice : public testing::SubtitlesTest {
protected:
    fs::path folder() const { return m_xdg.data_dir() / "opensubtitles"; }
    // Creates the file as well as the record, because a record whose file is gone reads as absent.
    void remember(const std::string& content, const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        test::write_file(file, text);
        store_saved_subtitle(st(), content, Saved { file.string(), "en", "Label", 0.0 });
    }
};

TEST_F(SavedChoice, OffsetsAreLimitedAndNeedARecord)
{
    remember("movie-12", folder() / "movie-12-1-a.srt", "x");
    // Offsets are limited to 30 either way: 45 is kept as 30 and -31.5 as -30, while 2.25 and 30
    // itself pass unchanged.
    const std::pair<double, double> offsets[] = { { 45, 30 }, { -31.5, -30 }, { 2.25, 2.25 }, { 30, 30 } };
    for (const auto& [given, kept] : offsets) {
        EXPECT_EQ(
            m_lib.ok("opensubs_set_offset", { { "content", "movie-12" }, { "offset", given } }), nullptr);
        EXPECT_EQ(m_lib.ok("opensubs_saved", { { "content", "movie-12" } })["offset"], kept) << given;
    }
    // "movie-012" has no record, so the call succeeds without creating one, and the number is not
    // read as 12.
    EXPECT_EQ(m_lib.ok("opensubs_set_offset", { { "content", "movie-012" }, { "offset", 1 } }), nullptr);
    EXPECT_EQ(stored("opensubtitles.saved.movie-012"), std::nullopt) << "content keys are used verbatim";
    EXPECT_EQ(m_lib.fails("opensubs_set_offset", { { "content", "movie-12" } }),
        "invalid args `offset` for command `opensubs_set_offset`: command opensubs_set_offset missing "
        "required key "
        "offset");
}

TEST_F(SavedChoice, AGoneFileReadsAsAbsentAndForgettingKeepsTheFile)
{
    const fs::path file = folder() / "movie-12-1-a.srt";
    remember("movie-12", file, "x");
    fs::remove(file);
    EXPECT_EQ(m_lib.ok("opensubs_saved", { { "content", "movie-12" } }), nullptr);
    // Reading hides the choice but does not delete it, so it returns once the file is back, as the
    // next lines show.
    EXPECT_TRUE(stored("opensubtitles.saved.movie-12").has_value());
    test::write_file(file, "x");
    EXPECT_EQ(m_lib.ok("opensubs_saved", { { "content", "movie-12" } })["path"], file.string());
    EXPECT_EQ(m_lib.ok("opensubs_forget", { { "content", "movie-12" } }), nullptr);
    EXPECT_EQ(m_lib.ok("opensubs_saved", { { "content", "movie-12" } }), nullptr);
    // Forgetting drops the record only; the subtitle file stays on disk.
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(SavedChoice, RepairsOnlyFilesInTheSubtitlesFolder)
{
    const fs::path inside = folder() / "movie-1-1-a.srt";
    remember("movie-1", inside, "Tom &amp; Jerry");
    // The repair happens during this read: "&amp;" in the file becomes "&", while the answer
    // itself is the stored record.
    const json answer = m_lib.ok("opensubs_saved", { { "content", "movie-1" } });
    EXPECT_EQ(answer,
        json({ { "path", inside.string() }, { "language", "en" }, { "label", "Label" }, { "offset", 0.0 } }));
    EXPECT_EQ(test::read_file(inside), "Tom & Jerry");

    // A record that names a file elsewhere (or links out of the folder) is answered, its file untouched.
    const fs::path outside = m_xdg.root() / "elsewhere.srt";
    remember("movie-2", outside, "Tom &amp; Jerry");
    // The link lies in the folder but its target does not, so a check of the path's text alone
    // would let the outside file be rewritten.
    fs::create_symlink(outside, folder() / "link.srt");
    // Writing through the link puts the same text into the outside file again, so both records
    // lead to one file.
    remember("movie-3", folder() / "link.srt", "Tom &amp; Jerry");
    for (const auto* content : { "movie-2", "movie-3" })
        EXPECT_TRUE(m_lib.ok("opensubs_saved", { { "content", content } }).is_object()) << content;
    // Neither the direct path nor the link led to a repair.
    EXPECT_EQ(test::read_file(outside), "Tom &amp; Jerry");
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_EQ(entry.path().extension(), ".srt") << "no temporary file is left behind";
}

} // namespace
} // namespace vexa::subtitles
