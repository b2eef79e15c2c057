/*
 * Checks how libmpv is located and loaded, and how the outcome shows in the player information.
 * Loading gives either a library or an error; PlayerRegistry takes that result as it is, and
 * player_info reports from the registry. The first test loads from the default candidates and
 * needs libmpv installed, while the failure tests pass their own lists.
 */
#include <gtest/gtest.h>

#include "player/headless_video_host.h"
#include "player/libmpv.h"
#include "player/player_registry.h"
#include "test_support.h"

namespace vexa::player {
namespace {

TEST(Libmpv, LoadsTheSystemLibraryWithItsRenderApi)
{
    auto library = load_libmpv();
    ASSERT_TRUE(library.has_value()) << library.error().text();
    EXPECT_EQ((*library)->path, "libmpv.so.2");
    EXPECT_TRUE((*library)->render.has_value());
    // libmpv packs its client API version as major << 16 | minor, so the shift leaves the major
    // number: 0x20001, version 2.1, gives 2.
    EXPECT_GE((*library)->mpv_client_api_version() >> 16, 1u);

    // The result is moved into the registry, so from here on the library is reached through
    // registry.library().
    PlayerRegistry registry(std::move(library), std::make_shared<HeadlessVideoPlatform>());
    auto info = player_info(registry);
    EXPECT_EQ(info["libmpvPath"], "libmpv.so.2");
    EXPECT_EQ(info["apiVersion"], libmpv_api_version_text(*registry.library()));
    EXPECT_EQ(info["players"], nlohmann::ordered_json::array());
}

TEST(Libmpv, CandidatesBesideTheExecutableComeBeforeTheSystemNames)
{
    auto candidates = libmpv_candidates();
    ASSERT_EQ(candidates.size(), 6u);
    auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // Entries 0 to 2 are full paths in the folder of the running binary, and 3 to 5 are bare names
    // left to the loader's search path.
    EXPECT_EQ(candidates[0], (folder / "libmpv.so.2").string());
    EXPECT_EQ(candidates[2], (folder / "libmpv.so").string());
    EXPECT_EQ((std::vector<std::string>(candidates.begin() + 3, candidates.end())),
        (std::vector<std::string> { "libmpv.so.2", "libmpv.so.1", "libmpv.so" }));
}

TEST(Libmpv, ReportsWhyItCouldNotLoad)
{
    test::TempDir dir;
    // The file exists, so it isn't skipped like a missing path, but the loader rejects its
    // content.
    test::write_file(dir.path() / "libmpv.so.2", "not a library");
    auto broken = (dir.path() / "libmpv.so.2").string();
    struct Case {
        std::vector<std::string> candidates;
        std::string text_start;
    };
    // The first case also fixes the quoting of the list: a quote or backslash within a path is
    // escaped in the message.
    const Case cases[] = {
        // Paths that do not exist are skipped silently: nothing was tried.
        { { "/nonexistent/lib/libmpv.so.2", "/nonexistent/a\"b\\c.so" },
            R"(libmpv not found; looked in: ["/nonexistent/lib/libmpv.so.2", "/nonexistent/a\"b\\c.so"])" },
        // A bare name always goes to the loader, so its failure is a load error.
        { { "/nonexistent/libmpv.so.2", "libmpv-missing.so.9" },
            "failed to load libmpv from libmpv-missing.so.9: libmpv-missing.so.9: cannot open shared object "
            "file" },
        // The last failure wins.
        { { "libmpv-missing.so.9", broken }, "failed to load libmpv from " + broken + ": " + broken + ":" },
        // Opens, but is not libmpv: the library is closed again and the first missing entry named.
        { { "libz.so.1" }, "libmpv at libz.so.1 is missing symbol mpv_client_api_version: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text_start);
        auto result = load_libmpv_from_candidates_for_testing(c.candidates);
        ASSERT_FALSE(result.has_value());
        // Just the start is compared, because the rest is the loader's own wording. The full text
        // is printed on a mismatch.
        EXPECT_TRUE(result.error().text().starts_with(c.text_start)) << result.error().text();
    }
}

TEST(Libmpv, WithoutTheLibraryPlaybackIsDisabledAndInfoSaysWhy)
{
    // A failed load is a valid argument: the registry is still built, holds a null library and
    // keeps the error text for player_info.
    PlayerRegistry registry(load_libmpv_from_candidates_for_testing({ "/nonexistent/libmpv.so.2" }),
        std::make_shared<HeadlessVideoPlatform>());
    EXPECT_EQ(registry.library(), nullptr);
    auto info = player_info(registry);
    EXPECT_EQ(
        info["libmpvPath"], R"(unavailable: libmpv not found; looked in: ["/nonexistent/libmpv.so.2"])");
    EXPECT_EQ(info["apiVersion"], "0.0");
    EXPECT_EQ(info["players"], nlohmann::json::array());
}

} // namespace
} // namespace vexa::player
