/*
 * Checks the helpers that let a recording tap follow a playing stream: comparing stream addresses,
 * naming further segment files, adding up their sizes and letting go of the tap. The segment test
 * depends on order, because each call to next_segment_path changes the tap that the later size
 * check reads. Files go to a temporary directory.
 */
#include <gtest/gtest.h>

#include "player/player.h"
#include "player/recording_tap.h"
#include "test_support.h"

namespace vexa::player {
namespace {

TEST(RecordingTap, SameStreamIgnoresOneStreamEnding)
{
    struct Case {
        std::string_view a, b;
        bool same;
    };
    // One ".ts" or ".m3u8" is cut from the end of each address, and the rest must be equal. The
    // match is case-sensitive, and a query after the ending keeps it from being cut.
    const Case cases[] = {
        { "http://h/live/1.ts", "http://h/live/1.ts", true },
        { "http://h/live/1.m3u8", "http://h/live/1.ts", true },
        { "http://h/live/1.ts", "http://h/live/1", true },
        { "http://h/live/1.M3U8", "http://h/live/1.ts", false },
        { "http://h/live/1.m3u8?token=a", "http://h/live/1.ts", false },
        { "http://h/live/1.m3u8.ts", "http://h/live/1.m3u8.m3u8", true }, // loses only ".ts"
        { "http://h/live/1.m3u8.ts", "http://h/live/1", false },
        { "http://h/live/1/", "http://h/live/1", false },
        { "http://h/live/1", "http://h/live/2", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
        EXPECT_EQ(same_stream_url(c.a, c.b), c.same);
        // The answer must not depend on which address comes first.
        EXPECT_EQ(same_stream_url(c.b, c.a), c.same);
    }
}

TEST(RecordingTap, SegmentsLieBesideTheRecordingAndCountUp)
{
    test::TempDir dir;
    RecordingTap tap { .url = "http://h/live/1.ts", .path = dir.path() / "News 2024.ts" };
    next_segment_path(tap);
    next_segment_path(tap);
    // No segment has been written yet, so the number 3 comes from the tap's own count and not from
    // files on disk.
    EXPECT_EQ(next_segment_path(tap), dir.path() / "News 2024.ts.part3.ts");
    EXPECT_EQ(tap_segment_paths(tap).size(), 3u);

    // The recording file does not exist yet; a listed segment that is missing counts 0.
    test::write_file(dir.path() / "News 2024.ts.part1.ts", std::string(300, 'a'));
    test::write_file(dir.path() / "News 2024.ts.part2.ts", std::string(200, 'b'));
    // 0 for the recording, 300 and 200 for the first two segments and 0 for the third make 500.
    EXPECT_EQ(recording_total_size(tap.path, tap), 500u);
}

TEST(RecordingTap, DetachingATapThePlayerNoLongerHoldsOnlyMarksIt)
{
    // No libmpv here: the player holds no tap, so the handle is never touched.
    Player player;
    RecordingTap tap { .url = "http://h/live/1.ts" };
    detach_recording_tap(player, tap);
    EXPECT_TRUE(tap.detached);
    EXPECT_EQ(player.tap, nullptr);
}

} // namespace
} // namespace vexa::player
