/*
 * Checks how a playlist file is copied into the local copies folder, how the copy is named, and
 * when it is removed. The name comes from the source path, so copying the same path again gives
 * the same copy. Removal depends on the stored playlists and on the address lying inside the
 * folder.
 */
#include <gtest/gtest.h>

#include "data/local_playlist_copy.h"
#include "data/playlist_store.h"
#include "store_fixture.h"
#include "util/digest.h"

namespace vexa::data {
namespace {

TEST(LocalPlaylistCopy, NamesByDigestAndExtension)
{
    struct Case {
        std::string path;
        std::string suffix;
    };
    // Short extensions are kept as written, even a lone dot. The longer .playlist, a missing
    // extension, a name that only starts with a dot and a byte outside ASCII all give .m3u.
    const Case cases[] = {
        { "/home/u/list.m3u8", ".m3u8" },
        { "/home/u/List.M3U", ".M3U" },
        { "/home/u/list.playlist", ".m3u" },
        { "/home/u/list", ".m3u" },
        { "/home/u/list.", "." },
        { "/home/u/.hidden", ".m3u" },
        { "/home/u/a.\xff", ".m3u" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(local_copy_file_name(c.path), util::short_digest_hex(c.path) + c.suffix);
    }
}

class LocalCopies : public test::StoreTest { };

TEST_F(LocalCopies, CopyLivesUntilTheLastPlaylistNamingItIsGone)
{
    const auto source = m_xdg.root() / "in.m3u";
    test::write_file(source, "#EXTM3U\n");
    auto copy = copy_playlist_file(source.string()).value();
    EXPECT_EQ(copy_playlist_file(source.string()).value(), copy); // the same copy again
    EXPECT_EQ(test::read_file(copy), "#EXTM3U\n");
    EXPECT_EQ(std::filesystem::path(copy).parent_path(), local_copies_dir());

    auto missing = copy_playlist_file("");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rfind("Cannot read : ", 0), 0u) << missing.error();

    auto first = add_playlist("A", copy);
    auto second = add_playlist("B", copy);
    auto held = writer();
    ASSERT_TRUE(delete_playlist(held, first).has_value());
    // B still names the copy, so this call must leave the file. Each row is deleted before the
    // call because stored playlists decide the outcome.
    remove_local_playlist_copy(held, copy);
    EXPECT_TRUE(std::filesystem::exists(copy));
    ASSERT_TRUE(delete_playlist(held, second).has_value());
    remove_local_playlist_copy(held, copy);
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(LocalCopies, NothingOutsideTheFolderIsRemoved)
{
    const auto outside = m_xdg.root() / "keep.m3u";
    test::write_file(outside, "x");
    // This text begins with the folder's path but leads out of it through "..", so comparing
    // prefixes alone would not protect keep2.m3u.
    const auto escape = (local_copies_dir() / ".." / "keep2.m3u").string();
    test::write_file(m_xdg.data_dir() / "keep2.m3u", "y");
    auto held = writer();
    for (const std::string& address : { outside.string(), escape, std::string("http://example.test/list.m3u"),
             local_copies_dir().string() }) {
        SCOPED_TRACE(address);
        remove_local_playlist_copy(held, address);
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(m_xdg.data_dir() / "keep2.m3u"));
}

} // namespace
} // namespace vexa::data
