/*
 * Checks which files a media folder lets a page read, which folders may be chosen for that at all,
 * and how asset addresses turn into paths and back. The scope tests build a real tree in a
 * temporary folder, set a folder on an AssetScope and ask resolve for paths; an empty answer means
 * refused. Verdicts depend on where a path leads on disk, so some tests re-point a link after
 * set_folder and ask the same scope again.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"
#include "util/asset_scope.h"

namespace vexa::util {
namespace {

namespace fs = std::filesystem;

// Apart from the missing and the relative one, the refused paths name something that exists. Their
// refusal then comes from the scope's rules and not from a file that isn't there.
TEST(AssetScope, ServesFilesInsideItsFoldersAndNothingElse)
{
    test::TempDir dir;
    const auto media = dir.path() / "media";
    test::write_file(media / "Movies" / "poster.jpg", "jpg");
    test::write_file(dir.path() / "secret.txt", "secret");
    // The name begins with "media", so a comparison of path text that ignores where a name ends
    // would take near.txt for a file inside the folder.
    test::write_file(dir.path() / "mediaX" / "near.txt", "near");
    fs::create_directories(media / "Series");
    fs::create_symlink(dir.path() / "secret.txt", media / "link-out.txt");
    fs::create_symlink(dir.path(), media / "dir-out");
    fs::create_symlink(media / "Movies" / "poster.jpg", media / "link-in.jpg");
    // Hidden names below the folder: other programs' files, and links to or through them.
    test::write_file(media / ".hidden" / "secret.txt", "secret");
    test::write_file(media / "app" / "common" / ".mozilla" / "logins.json", "{}");
    test::write_file(media / "Movies" / ".notes.txt", "notes");
    // The path media/shown/secret.txt has no hidden name in it; only its target does, so the
    // target must be checked too.
    fs::create_symlink(media / ".hidden", media / "shown");
    // The opposite case: the target is a visible file inside the folder, but the link's own name
    // is hidden. Looking at the target alone would serve it.
    fs::create_symlink(media / "Movies" / "poster.jpg", media / ".poster-link.jpg");
    AssetScope scope;
    scope.set_folder(media);

    struct Case {
        fs::path path;
        bool served;
    };
    const Case cases[] = {
        { media / "Movies" / "poster.jpg", true },
        { media / "Series" / ".." / "Movies" / "poster.jpg", true },
        { media / "link-in.jpg", true },
        { media / ".." / "secret.txt", false },
        { media / "Movies" / ".." / ".." / "secret.txt", false },
        { media / "link-out.txt", false },
        { media / "dir-out" / "secret.txt", false },
        { dir.path() / "mediaX" / "near.txt", false },
        { media / "Series", false }, // a folder
        { media / "missing.jpg", false },
        { "media/Movies/poster.jpg", false }, // relative
        { media / ".hidden" / "secret.txt", false },
        { media / "app" / "common" / ".mozilla" / "logins.json", false },
        { media / "Movies" / ".notes.txt", false },
        { media / "shown" / "secret.txt", false },
        { media / ".poster-link.jpg", false },
        { media / "Movies" / ".." / ".hidden" / "secret.txt", false },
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
    scope.set_folder(dir.path() / "media");
    EXPECT_EQ(scope.resolve(dir.path() / "media" / "a.jpg"), fs::canonical(dir.path() / "disk" / "a.jpg"));
    EXPECT_TRUE(scope.resolve(dir.path() / "disk" / "a.jpg").has_value());
    EXPECT_FALSE(scope.resolve(dir.path() / "other" / "b.jpg").has_value());
    // This takes away the link and leaves disk in place, so a.jpg still exists when it is refused
    // below. set_folder isn't called again: the scope has to follow the link anew at each request.
    fs::remove(dir.path() / "media");
    fs::create_symlink(dir.path() / "other", dir.path() / "media");
    EXPECT_TRUE(scope.resolve(dir.path() / "media" / "b.jpg").has_value());
    EXPECT_FALSE(scope.resolve(dir.path() / "disk" / "a.jpg").has_value());
}

// The page reads one folder: a new one takes the place of the old, and none leaves it nothing.
TEST(AssetScope, ANewFolderReplacesTheOld)
{
    test::TempDir dir;
    test::write_file(dir.path() / "old" / "a.jpg", "a");
    test::write_file(dir.path() / "new" / "b.jpg", "b");
    AssetScope scope;
    scope.set_folder(dir.path() / "old");
    EXPECT_TRUE(scope.resolve(dir.path() / "old" / "a.jpg").has_value());
    // folder() gives the path back without the trailing slash. std::filesystem holds "new/" and
    // "new" to be unequal, so the comparison would fail if the slash were kept.
    scope.set_folder(dir.path() / "new/");
    EXPECT_EQ(scope.folder(), dir.path() / "new");
    EXPECT_FALSE(scope.resolve(dir.path() / "old" / "a.jpg").has_value());
    EXPECT_TRUE(scope.resolve(dir.path() / "new" / "b.jpg").has_value());
    // A relative folder leaves the scope with nothing to serve; the previous folder isn't kept in
    // its place.
    scope.set_folder(fs::path("new"));
    EXPECT_FALSE(scope.resolve(dir.path() / "new" / "b.jpg").has_value());
    scope.set_folder(std::nullopt);
    EXPECT_EQ(scope.folder(), std::nullopt);
}

TEST(AssetScope, FoldersThePageMayNotRead)
{
    // As a user's own folders would be, with the homes kept below /var behind a link at /home.
    const PrivateFolders own { .homes = { "/home/me", "/var/home/me" },
        .own = { "/home/me/.local/share/vuv.irurudodov.irireva", "/data/app/vuv.irurudodov.irireva",
            "/data/state/vexa-player" } };
    using enum FolderRefusal;
    struct Case {
        fs::path folder;
        std::optional<FolderRefusal> refusal;
    };
    // Where several reasons fit, the table fixes which one is given: /home/me holds an own folder
    // and /var/home/me lies below /var, yet both are TooBroad, and the own folder below .local is
    // OwnFolder, not Hidden. Whole names are compared, so /data/app is refused for what it holds
    // and /data/application isn't. /run/media/me/Disk and /var/home/me/Videos stay open although
    // /run/media and /var/home/other are System.
    const Case cases[] = {
        { "/home/me/Videos/Vexa Player", std::nullopt },
        { "/home/me/./Videos/", std::nullopt },
        { "/media/films", std::nullopt },
        { "/mnt/disk/films", std::nullopt },
        { "/tmp/films", std::nullopt },
        { "/run/media/me/Disk", std::nullopt },
        { "/var/home/me/Videos", std::nullopt },
        { "films/relative", std::nullopt },
        // The root, a folder just below it, the home folder.
        { "/", TooBroad },
        { "/media", TooBroad },
        { "/media/./", TooBroad },
        { "/home/me", TooBroad },
        { "/home/me/", TooBroad },
        { "/var/home/me", TooBroad },
        // The application's own folders, what holds them and what lies inside them.
        { "/data/app/vuv.irurudodov.irireva", OwnFolder },
        { "/data/app/vuv.irurudodov.irireva/", OwnFolder },
        { "/data/app/vuv.irurudodov.irireva/thumbs", OwnFolder },
        { "/data/app", OwnFolder },
        { "/data/state/vexa-player/logs", OwnFolder },
        { "/data/application", std::nullopt },
        { "/home/me/.local/share/vuv.irurudodov.irireva", OwnFolder },
        // Hidden folders anywhere along the path.
        { "/home/me/.ssh", Hidden },
        { "/home/me/.config/vexa", Hidden },
        { "/home/me/Videos/.cache/films", Hidden },
        { "/media/films/..hidden", Hidden },
        // The system's folders and everything below them.
        { "/etc/ssl", System },
        { "/etc/ssl/private", System },
        { "/usr/share/videos", System },
        { "/var/lib/films", System },
        { "/var/home/other", System },
        { "/proc/self", System },
        { "/sys/kernel", System },
        { "/dev/shm", System },
        { "/boot/efi", System },
        { "/root/Videos", System },
        { "/srv/media", System },
        { "/opt/films", System },
        { "/bin/x", System },
        { "/sbin/x", System },
        { "/lib/x", System },
        { "/lib64/x", System },
        { "/libx32/x", System },
        { "/run/media", System },
        { "/run/user/1000/gvfs", System },
        { "/run/lock/x", System },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        EXPECT_EQ(page_folder_refusal(c.folder, own), c.refusal);
    }
}

// A link is judged by where it leads, when it is set and again at every request.
TEST(AssetScope, ALinkIsJudgedByItsTarget)
{
    test::ScopedXdg xdg;
    const auto data = xdg.data_dir();
    test::write_file(data / "vexa.db", "library");
    test::write_file(xdg.root() / "Films" / "poster.jpg", "poster");
    const auto link = xdg.root() / "Videos";
    fs::create_symlink(data, link);
    EXPECT_EQ(page_folder_refusal(link, private_folders()), FolderRefusal::OwnFolder);
    fs::create_symlink("/etc/ssl", xdg.root() / "Settings");
    EXPECT_EQ(page_folder_refusal(xdg.root() / "Settings", private_folders()), FolderRefusal::System);
    EXPECT_EQ(page_folder_refusal(xdg.root() / "data", private_folders()), FolderRefusal::OwnFolder);
    EXPECT_EQ(page_folder_refusal(xdg.root() / "Films", private_folders()), std::nullopt);

    fs::remove(link);
    fs::create_symlink(xdg.root() / "Films", link);
    AssetScope scope;
    scope.set_folder(link);
    EXPECT_TRUE(scope.resolve(link / "poster.jpg").has_value());
    fs::remove(link);
    fs::create_symlink(data, link);
    // The scope still has the folder it was given and vexa.db is there, so this refusal has to
    // come from judging the link's new target at the time of the request.
    EXPECT_FALSE(scope.resolve(link / "vexa.db").has_value());
}

TEST(AssetScope, AddressesRoundTrip)
{
    // The name has a space and a "#" on purpose. asset_request_path drops what follows a bare "#",
    // so an unescaped one would cut this path off after "poster ".
    const fs::path path = "/home/me/Videos/Vexa Player/Movies/Dune (2021)/poster #1.jpg";
    const auto address = asset_address(path);
    EXPECT_EQ(address.find(' '), std::string::npos);
    ASSERT_TRUE(address.starts_with("asset://localhost/"));
    EXPECT_EQ(asset_request_path(address.substr(18)), path);
    EXPECT_EQ(asset_request_path("%2Fa%2Fb.jpg?x=1#frag"), fs::path("/a/b.jpg"));
    EXPECT_EQ(asset_request_path("relative.jpg"), std::nullopt);
    // %00 stands for a null character, which would end the path early in system calls, so the
    // request gives no path.
    EXPECT_EQ(asset_request_path("%2Fa%00b"), std::nullopt);
    EXPECT_EQ(asset_mime_type("/a/B.JPG"), "image/jpeg");
    EXPECT_EQ(asset_mime_type("/a/b"), "application/octet-stream");
}

} // namespace
} // namespace vexa::util
