/*
 * Checks that window positions and sizes survive a save and a load through one JSON file that
 * holds an entry for each window label. A save replaces the entry of its own label and keeps the
 * others; a load gives nothing when the file or the entry cannot be used.
 */
#include "app/window_state.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vexa::app {
namespace {

TEST(WindowState, RoundTripKeepsOtherWindows)
{
    test::TempDir dir;
    const auto file = dir.path() / "data" / ".window-state.json";
    EXPECT_FALSE(load_window_state(file, "main").has_value());

    // The "data" folder does not exist yet, so the first save has to create it.
    ASSERT_TRUE(save_window_state(file, "pip", { 400, 300, 5, 6, false }));
    ASSERT_TRUE(save_window_state(file, "main", { 1400, 900, 20, -30, true }));
    auto main = load_window_state(file, "main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->width, 1400);
    EXPECT_EQ(main->height, 900);
    EXPECT_EQ(main->x, 20);
    EXPECT_EQ(main->y, -30);
    EXPECT_TRUE(main->maximized);
    auto pip = load_window_state(file, "pip");
    ASSERT_TRUE(pip.has_value());
    EXPECT_EQ(pip->width, 400);
    // No file with the ".part" suffix may stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));

    // The entry is replaced as a whole: without a position in the new state, the earlier x of 20
    // must not survive.
    ASSERT_TRUE(save_window_state(file, "main", { 1000, 600, std::nullopt, std::nullopt, false }));
    main = load_window_state(file, "main");
    ASSERT_TRUE(main.has_value());
    EXPECT_FALSE(main->x.has_value());
    EXPECT_FALSE(main->maximized);
}

TEST(WindowState, UnusableFilesGiveNothing)
{
    test::TempDir dir;
    const auto file = dir.path() / ".window-state.json";
    // Each text breaks one requirement: valid JSON, an object at the top, an object for the label,
    // a width that is present, numeric and above zero, and an entry for the label asked for.
    const char* contents[] = {
        "not json",
        "[]",
        R"({"main": 5})",
        R"({"main": {"width": 0, "height": 600}})",
        R"({"main": {"width": "800", "height": 600}})",
        R"({"main": {"height": 600}})",
        R"({"other": {"width": 800, "height": 600}})",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        test::write_file(file, content);
        EXPECT_FALSE(load_window_state(file, "main").has_value());
    }
    // A broken file is replaced by the next save rather than blocking it.
    test::write_file(file, "not json");
    ASSERT_TRUE(save_window_state(file, "main", { 1280, 760, 1, 2, false }));
    EXPECT_TRUE(load_window_state(file, "main").has_value());
}

} // namespace
} // namespace vexa::app
