/*
 * Checks which addresses playable_address passes on to libmpv and in what form. Network streams go
 * through unchanged, while local files are resolved first and then put to a check supplied by the
 * caller. The test builds a small tree with one folder that counts as the application's own, one
 * that doesn't, and links between the two, then runs a table of addresses over it.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "player/load_gate.h"
#include "test_support.h"

namespace vexa::player {
namespace {

namespace fs = std::filesystem;

TEST(LoadGate, LetsThroughNetworkStreamsAndOwnFilesOnly)
{
    test::TempDir work;
    const auto own = work.path() / "Vexa Player" / "Movies";
    const auto other = work.path() / "home";
    fs::create_directories(own / "Sub Folder");
    fs::create_directories(other);
    test::write_file(own / "Heat (1995).mp4", "movie");
    test::write_file(own / "Sub Folder" / "S01E05.mkv", "episode");
    test::write_file(other / ".bashrc", "export KEPT=1");
    fs::create_symlink(other / ".bashrc", own / "link-out.mp4");
    // The links cross in both directions, so the outcome shows that the target counts and not the
    // link's place: link-in.mp4 lies outside and loads, link-out.mp4 lies inside and is refused.
    fs::create_symlink(own / "Heat (1995).mp4", other / "link-in.mp4");
    // The check compares resolved paths, so the folder must be canonical too; a temporary
    // directory reached through a symlink would otherwise match nothing.
    const auto own_folder = fs::canonical(own);
    // Looks at the parent folder alone. It would accept missing.mp4 and the directory "Sub
    // Folder", so their refusal in the table has to come from playable_address itself.
    const OwnFileCheck own_file = [&](const fs::path& resolved) {
        return resolved.parent_path() == own_folder || resolved.parent_path() == own_folder / "Sub Folder";
    };
    const auto heat = (own_folder / "Heat (1995).mp4").string();

    struct Case {
        std::string url;
        std::optional<std::string> loaded; // what libmpv gets; none when refused
    };
    const Case cases[] = {
        { "http://host/live/u/p/1.ts", "http://host/live/u/p/1.ts" },
        { "HTTPS://host/index.m3u8?token=a", "HTTPS://host/index.m3u8?token=a" },
        { "rtmp://host/app/stream", "rtmp://host/app/stream" },
        { "rtsp://host:554/cam", "rtsp://host:554/cam" },
        { "udp://@239.0.0.1:1234", "udp://@239.0.0.1:1234" },
        { "srt://host:9000", "srt://host:9000" },
        { "mmsh://host/stream", "mmsh://host/stream" },
        // libmpv's own sources: filter graphs, edit lists, memory, descriptors, devices.
        { "av://lavfi:sine,ametadata=mode=print:file=" + (other / ".bashrc").string(), std::nullopt },
        { "lavfi://sine,ametadata=mode=print:file=/tmp/x", std::nullopt },
        { "edl://" + (other / ".bashrc").string() + ",0,10", std::nullopt },
        { "memory://#EXTM3U", std::nullopt },
        { "fd://0", std::nullopt },
        { "av://v4l2:/dev/video0", std::nullopt },
        { "ffmpeg://concat:a|b", std::nullopt },
        { "unknown://host/x", std::nullopt },
        { "http:/host/x", std::nullopt },
        { " http://host/x", std::nullopt },
        { std::string("http://host/x\0", 14) + "av://lavfi:sine", std::nullopt },
        { "", std::nullopt },
        // Local files: the application's own, in any spelling of theirs, and nothing else.
        { (own / "Heat (1995).mp4").string(), heat },
        { (own / "Sub Folder" / "S01E05.mkv").string(), (own_folder / "Sub Folder" / "S01E05.mkv").string() },
        { "file://" + (own / "Heat%20(1995).mp4").string(), heat },
        { "FILE://" + (own / "Heat (1995).mp4").string(), heat },
        { (own / "Sub Folder" / ".." / "Heat (1995).mp4").string(), heat },
        { (other / "link-in.mp4").string(), heat },
        { (own / "Sub Folder" / ".." / ".." / ".." / "home" / ".bashrc").string(), std::nullopt },
        { (own / "link-out.mp4").string(), std::nullopt },
        { (other / ".bashrc").string(), std::nullopt },
        { "file://" + (other / ".bashrc").string(), std::nullopt },
        { "file://localhost" + (own / "Heat (1995).mp4").string(), std::nullopt },
        { (own / "missing.mp4").string(), std::nullopt },
        { own.string(), std::nullopt },
        { (own / "Sub Folder").string(), std::nullopt },
        { "/dev/zero", std::nullopt },
        { "Heat (1995).mp4", std::nullopt },
        { "file://" + (own / "Heat (1995).mp4%00.txt").string(), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto loaded = playable_address(c.url, own_file);
        if (c.loaded) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
            EXPECT_EQ(loaded->address, *c.loaded);
            // An expected address that starts with a slash is a resolved file path; the stream
            // addresses in the table start with a scheme.
            EXPECT_EQ(
                loaded->source, c.loaded->starts_with('/') ? AddressSource::OwnFile : AddressSource::Network);
        } else {
            ASSERT_FALSE(loaded.has_value()) << loaded->address;
            // Refusals share one text, whatever the reason.
            EXPECT_EQ(loaded.error().text(), NOT_PLAYABLE_TEXT);
        }
    }

    // Without the application's check no local file opens; streams still do.
    EXPECT_FALSE(playable_address(heat, OwnFileCheck()).has_value());
    // The loop above accepted the same heat path with the check supplied, so its refusal here is
    // due to the empty check alone.
    EXPECT_TRUE(playable_address("https://host/a.m3u8", OwnFileCheck()).has_value());
}

} // namespace
} // namespace vexa::player
