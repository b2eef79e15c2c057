/*
 * Tests which paths a screenshot may be written to, how its file name is cleaned and shortened,
 * and which leftover temporary files are removed. The path and cleanup tests work on real files,
 * folders and symbolic links in a temporary directory, because the answers depend on how the file
 * system resolves them. The name-length test is pure string arithmetic.
 */
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "player/player_files.h"
#include "test_support.h"
#include "util/utf8.h"

namespace vexa::player {
namespace {

namespace fs = std::filesystem;

// The one message expected for every refused path in the table below, whatever the reason; a
// folder that cannot be opened has its own.
const std::string OUTSIDE
    = "screenshot refused: only a new file directly inside the Pictures folder can be written";

TEST(ScreenshotTarget, OnlyAFileDirectlyInsideThePicturesFolderReachedThroughAnyLink)
{
    test::TempDir dir;
    const auto real = dir.path() / "real";
    const auto other = dir.path() / "other";
    fs::create_directories(real / "sub");
    fs::create_directories(other);
    // The pictures folder as the settings name it is a link; a link inside it leads away.
    const auto pictures = dir.path() / "Pictures";
    fs::create_directory_symlink(real, pictures);
    fs::create_directory_symlink(other, real / "away");
    // The temporary directory may itself be reached through a link, so the expected folder is
    // resolved as well.
    const auto resolved = fs::canonical(real);

    struct Case {
        std::string path;
        std::optional<std::string> name; // nothing: refused
    };
    // The link and the real folder are both accepted as parent, but a ".." is refused even where
    // it leads back inside, as in Pictures/../real/shot.png. The text with a NUL needs its length
    // of 18 (9 + 1 + 8), or it would end at "/shot.png" and look valid. Unwanted characters are
    // replaced one for one: each control character becomes one underscore, also U+0085 with its
    // two bytes, and of the leading dots just the first, so "..png" gives "_.png".
    const Case cases[] = {
        { (pictures / "Vexa Player - Title 2026-01-01T10-00-00.png").string(),
            "Vexa Player - Title 2026-01-01T10-00-00.png" },
        { (real / "shot.png").string(), "shot.png" },
        { pictures.string() + "//shot.png", "shot.png" },
        { (dir.path() / "shot.png").string(), std::nullopt },
        { (real / "sub" / "shot.png").string(), std::nullopt },
        { (real / "away" / "shot.png").string(), std::nullopt },
        { (pictures / ".." / "real" / "shot.png").string(), std::nullopt },
        { (real / "sub" / ".." / "shot.png").string(), std::nullopt },
        { pictures.string() + "/", std::nullopt },
        { pictures.string() + "/.", std::nullopt },
        { pictures.string() + "/..", std::nullopt },
        { "shot.png", std::nullopt },
        { "", std::nullopt },
        { pictures.string() + std::string("/shot.png\0/../../x", 18), std::nullopt },
        { "~/.ssh/authorized_keys", std::nullopt },
        // A hidden name would be no picture the user sees, and a name as the temporaries have
        // would be removed by a later screenshot.
        { (pictures / ".bashrc").string(), "_bashrc" },
        { (pictures / ".vexa-screenshot-1-1.png").string(), "_vexa-screenshot-1-1.png" },
        { (pictures / "..png").string(), "_.png" },
        { (pictures / "a.b.png").string(), "a.b.png" },
        // A stream's title may carry line breaks and other control characters.
        { (pictures / "Vexa Player - News\nAt Ten 2026.png").string(), "Vexa Player - News_At Ten 2026.png" },
        { (pictures / "\r\t\x1b\x7f.png").string(), "____.png" },
        { (pictures / "\n.hidden.png").string(), "_.hidden.png" },
        { (pictures / "C1 \u0085\u009f \u00a0\u00e9.png").string(), "C1 __ \u00a0\u00e9.png" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto target = screenshot_target(c.path, pictures);
        if (!c.name) {
            ASSERT_FALSE(target.has_value());
            EXPECT_EQ(target.error().text(), OUTSIDE);
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(target.has_value()) << target.error().text();
        EXPECT_EQ(target->folder, resolved);
        EXPECT_EQ(target->name, *c.name);
    }

    // This folder was never created. Only the start of the message is compared.
    auto missing = screenshot_target((dir.path() / "none" / "x.png").string(), dir.path() / "none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(
        missing.error().text().starts_with("screenshot refused: the Pictures folder cannot be opened"))
        << missing.error().text();
}

TEST(ScreenshotName, LongNamesAreCutAtACharacterBoundaryWithRoomForANumber)
{
    const std::string ascii(300, 'a');
    std::string wide; // three bytes a character
    for (int i = 0; i < 100; ++i)
        wide += "\u5B57";
    struct Case {
        std::string stem;
        std::string extension;
        std::optional<std::size_t> bytes; // nothing: refused
    };
    // The stem, " (1000)" with 7 bytes and the extension add up to 255: 244 + 7 + 4, 243 + 7 + 5,
    // 248 + 7. For wide characters 244 / 3 leaves 81 whole ones, and after "ab" 242 / 3 leaves 80.
    // The last extension has 221 bytes and is refused although the stem is a single byte.
    const Case cases[] = {
        { "Vexa Player - News 2026-12-18T10-00-00", ".png", 38 },
        { std::string(244, 'a'), ".png", 244 },
        { ascii, ".png", 244 },
        { ascii, ".jpeg", 243 },
        { ascii, "", 248 },
        // The 244 bytes end inside a character, which is left out whole.
        { wide, ".png", 81 * 3 },
        { "ab" + wide, ".png", 2 + 80 * 3 },
        { "x", "." + std::string(220, 'p'), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem.substr(0, 20) + " " + std::to_string(c.stem.size()) + c.extension.substr(0, 8));
        const auto stem = fitted_screenshot_stem(c.stem, c.extension);
        ASSERT_EQ(stem.has_value(), c.bytes.has_value());
        if (!stem)
            continue;
        EXPECT_EQ(stem->size(), *c.bytes);
        // Shortening may only drop bytes from the end, never replace or add any.
        EXPECT_TRUE(c.stem.starts_with(*stem));
        EXPECT_TRUE(util::is_valid_utf8(*stem));
        EXPECT_LE((*stem + " (1000)" + c.extension).size(), MAX_FILE_NAME_BYTES);
    }
}

TEST(ScreenshotTemporaries, OnlyOurOwnStaleRegularFilesInTheFolderAreRemoved)
{
    test::TempDir dir;
    const auto folder = dir.path() / "Pictures";
    fs::create_directories(folder / "sub");
    const auto now = fs::file_time_type::clock::now();
    // One minute past the limit, measured from the same "now" that the cleanup receives, so the
    // speed of the test does not matter.
    const auto old = now - STALE_SCREENSHOT_AGE - std::chrono::minutes(1);
    // The time is set after writing, since writing would set it to the present again.
    auto make = [&](const fs::path& path, fs::file_time_type written) {
        test::write_file(path, "png");
        fs::last_write_time(path, written);
    };
    const auto outside = dir.path() / "keep.png";
    make(outside, old);

    make(folder / ".vexa-screenshot-12-3.png", old);
    make(folder / ".vexa-screenshot-12-4", old);
    // Near misses of the temporaries' pattern. The first has a proper name and is kept for its
    // age; the others are old, so only their names protect them.
    const char* kept[] = {
        ".vexa-screenshot-12-5.png", // still being written
        ".vexa-screenshot-x-5.png",
        ".vexa-screenshot-12.png",
        "vexa-screenshot-12-6.png",
        ".vexa-screenshot-12-7b.png",
        "Vexa Player - News 2026-12-18T10-00-00.png",
    };
    make(folder / kept[0], now);
    for (std::size_t i = 1; i < std::size(kept); ++i)
        make(folder / kept[i], old);
    make(folder / "sub" / ".vexa-screenshot-12-8.png", old);
    fs::create_directory(folder / ".vexa-screenshot-12-9.png");
    // Followed, this link leads to a regular file old enough to go, so the check has to look at
    // the link itself.
    fs::create_symlink(outside, folder / ".vexa-screenshot-12-10.png");

    remove_stale_screenshot_temporaries(folder, now);

    EXPECT_FALSE(fs::exists(folder / ".vexa-screenshot-12-3.png"));
    EXPECT_FALSE(fs::exists(folder / ".vexa-screenshot-12-4"));
    for (const char* name : kept)
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(folder / "sub" / ".vexa-screenshot-12-8.png"));
    EXPECT_TRUE(fs::is_directory(folder / ".vexa-screenshot-12-9.png"));
    EXPECT_TRUE(fs::is_symlink(folder / ".vexa-screenshot-12-10.png"));
    // The link's target must survive too, not just the link.
    EXPECT_TRUE(fs::exists(outside));

    // A folder that cannot be read is no error.
    remove_stale_screenshot_temporaries(dir.path() / "missing", now);
}

} // namespace
} // namespace vexa::player
