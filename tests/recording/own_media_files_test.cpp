/*
 * Checks which paths the recorder counts as its own media: files that a download or recording row
 * names, and files in certain subfolders of the current media folder. Real files are laid out
 * under the rig's temporary folder, rows are inserted for two of them, and each canonical path is
 * then put to is_own_media_file. At the end the media folder setting is switched to a symlink and
 * two of the paths are asked again.
 */
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/connection.h"
#include "data/writer.h"
#include "recording/own_media_files.h"
#include "recording_fixtures.h"

namespace vexa::recording {
namespace {

namespace fs = std::filesystem;

TEST(OwnMediaFiles, AreTheFilesOfDownloadsAndRecordingsAndOfTheMediaFolder)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    const auto root = rig.dir.path();
    const auto media = rig.media();
    // An earlier media folder, its rows written through a link to it.
    const auto old_media = root / "old";
    fs::create_directories(old_media / "Movies");
    fs::create_directory_symlink(old_media, root / "old-link");
    struct File {
        fs::path path;
        bool own;
    };
    const File files[] = {
        { media / "Movies" / "Heat (1995).mp4", true },
        { media / "Series" / "Dark" / "Season 01" / "S01E05.mp4", true },
        { media / "Recordings" / "News - 2025-03-01 20-05.ts", true },
        { old_media / "Movies" / "Ronin (1998).mp4", true }, // its row
        { old_media / "Recordings" / "Late Show.ts", true }, // its row
        { old_media / "Movies" / "Not ours.mp4", false }, // no row, not in the media folder now
        { media / "notes.mp4", false }, // in the media folder, but none of its three
        { root / "home" / ".bashrc", false },
    };
    for (const auto& file : files) {
        // The files must exist before the checks below, since fs::canonical throws on a missing
        // path.
        fs::create_directories(file.path.parent_path());
        test::write_file(file.path, "x");
    }
    rig.database.writer->with_lock([&](data::Connection& db) {
        // The rows spell their paths through old-link while the checks pass the resolved ones, so
        // a plain text comparison would not match. A failed ASSERT here leaves only the lambda,
        // and the test runs on.
        ASSERT_TRUE(db.execute_batch(fmt::format(
            "INSERT INTO downloads (kind, ref_id, title, url, file_path, state, created_at) VALUES "
            "('MOVIE', 1, 'Ronin', 'http://h/1.mp4', '{}', 'COMPLETED', 1);"
            "INSERT INTO recordings (channel_name, stream_url, file_path, state) VALUES "
            "('Late', 'http://h/late.ts', '{}', 'COMPLETED')",
            (root / "old-link" / "Movies" / "Ronin (1998).mp4").string(),
            (root / "old-link" / "Recordings" / "Late Show.ts").string())));
    });
    for (const auto& file : files) {
        SCOPED_TRACE(file.path.string());
        EXPECT_EQ(is_own_media_file(*rig.recorder, fs::canonical(file.path)), file.own);
    }

    // The media folder reached through a link counts in its resolved form.
    fs::create_directory_symlink(media, root / "media-link");
    rig.database.writer->with_lock([&](data::Connection& db) {
        // Doubled braces are fmt escapes, giving {"mediaDir":"<root>/media-link"}. The UPDATE
        // relies on the 'app' row stored by the rig's constructor.
        ASSERT_TRUE(db.execute_batch(
            fmt::format("UPDATE settings SET value = '{{\"mediaDir\":\"{}\"}}' WHERE key = 'app'",
                (root / "media-link").string())));
    });
    // No row names this file, so only the resolved media folder can make it count.
    EXPECT_TRUE(is_own_media_file(*rig.recorder, fs::canonical(media / "Movies" / "Heat (1995).mp4")));
    EXPECT_FALSE(is_own_media_file(*rig.recorder, fs::canonical(media / "notes.mp4")));
}

} // namespace
} // namespace vexa::recording
