#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"
#include "util/asset_scope.h"

namespace vexa::util {
namespace {

namespace fs = std::filesystem;

TEST(AssetScope, ServesFilesInsideItsFoldersAndNothingElse)
{
    test::TempDir dir;
    const auto media = dir.path() / "media";
    test::write_file(media / "Movies" / "poster.jpg", "jpg");
    test::write_file(dir.path() / "secret.txt", "secret");
    test::write_file(dir.path() / "mediaX" / "near.txt", "near");
    fs::create_directories(media / "Series");
    fs::create_symlink(dir.path() / "secret.txt", media / "link-out.txt");
    fs::create_symlink(dir.path(), media / "dir-out");
    fs::create_symlink(media / "Movies" / "poster.jpg", media / "link-in.jpg");
    AssetScope scope;
    scope.allow_folder(media);

    struct Case {
        fs::path path;
        bool served;
    };
    const Case cases[] = {
        { media / "Movies" / "poster.jpg", true },
        { media / "Series" / ".." / "Movies" / "poster.jpg", true }, { media / "link-in.jpg", true },
        { media / ".." / "secret.txt", false }, { media / "Movies" / ".." / ".." / "secret.txt", false },
        { media / "link-out.txt", false }, { media / "dir-out" / "secret.txt", false },
        { dir.path() / "mediaX" / "near.txt", false }, { media / "Series", false }, // a folder
        { media / "missing.jpg", false }, { "media/Movies/poster.jpg", false }, // relative
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(scope.resolve(c.path).has_value(), c.served);
    }
}

// A media folder that is itself a link serves its target's files, also when the target moves.
TEST(AssetScope, AFolderThatIsALinkServesItsTarget)
{
    test::TempDir dir;
    test::write_file(dir.path() / "disk" / "a.jpg", "a");
    test::write_file(dir.path() / "other" / "b.jpg", "b");
    fs::create_symlink(dir.path() / "disk", dir.path() / "media");
    AssetScope scope;
    scope.allow_folder(dir.path() / "media");
    EXPECT_EQ(scope.resolve(dir.path() / "media" / "a.jpg"), fs::canonical(dir.path() / "disk" / "a.jpg"));
    EXPECT_TRUE(scope.resolve(dir.path() / "disk" / "a.jpg").has_value());
    EXPECT_FALSE(scope.resolve(dir.path() / "other" / "b.jpg").has_value());
    fs::remove(dir.path() / "media");
    fs::create_symlink(dir.path() / "other", dir.path() / "media");
    EXPECT_TRUE(scope.resolve(dir.path() / "media" / "b.jpg").has_value());
    EXPECT_FALSE(scope.resolve(dir.path() / "disk" / "a.jpg").has_value());
}

TEST(AssetScope, TooBroadFolders)
{
    struct Case {
        fs::path folder;
        std::optional<fs::path> home;
        bool too_broad;
    };
    const Case cases[] = {
        { "/", std::nullopt, true },
        { "/media", std::nullopt, true },
        { "/media/./", std::nullopt, true },
        { "/media/films", std::nullopt, false },
        { "/home/me", fs::path("/home/me"), true },
        { "/home/me/", fs::path("/home/me"), true },
        { "/home/me", std::nullopt, false },
        { "/home/me/Videos", fs::path("/home/me"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        EXPECT_EQ(is_too_broad_folder(c.folder, c.home), c.too_broad);
    }
}

TEST(AssetScope, AddressesRoundTrip)
{
    const fs::path path = "/home/me/Videos/Vexa Player/Movies/Dune (2021)/poster #1.jpg";
    const auto address = asset_address(path);
    EXPECT_EQ(address.find(' '), std::string::npos);
    ASSERT_TRUE(address.starts_with("asset://localhost/"));
    EXPECT_EQ(asset_request_path(address.substr(18)), path);
    EXPECT_EQ(asset_request_path("%2Fa%2Fb.jpg?x=1#frag"), fs::path("/a/b.jpg"));
    EXPECT_EQ(asset_request_path("relative.jpg"), std::nullopt);
    EXPECT_EQ(asset_request_path("%2Fa%00b"), std::nullopt);
    EXPECT_EQ(asset_mime_type("/a/B.JPG"), "image/jpeg");
    EXPECT_EQ(asset_mime_type("/a/b"), "application/octet-stream");
}

} // namespace
} // namespace vexa::util
