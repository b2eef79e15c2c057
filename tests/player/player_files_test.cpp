#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "player/player_files.h"
#include "test_support.h"

namespace vexa::player {
namespace {

namespace fs = std::filesystem;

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
    const auto resolved = fs::canonical(real);

    struct Case {
        std::string path;
        std::optional<std::string> name; // nothing: refused
    };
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto target = screenshot_target(c.path, pictures);
        if (!c.name) {
            ASSERT_FALSE(target.has_value());
            EXPECT_EQ(target.error().text(), OUTSIDE);
            continue;
        }
        ASSERT_TRUE(target.has_value()) << target.error().text();
        EXPECT_EQ(target->folder, resolved);
        EXPECT_EQ(target->name, *c.name);
    }

    auto missing = screenshot_target((dir.path() / "none" / "x.png").string(), dir.path() / "none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(
        missing.error().text().starts_with("screenshot refused: the Pictures folder cannot be opened"))
        << missing.error().text();
}

} // namespace
} // namespace vexa::player
