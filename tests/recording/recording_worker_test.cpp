#include <cstdlib>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/log.h"
#include "fakes/fake_stream_server.h"
#include "player/player_create.h"
#include "player/player_fixtures.h"
#include "player/player_load.h"
#include "player/player_registry.h"
#include "recording/own_connection.h"
#include "recording/recording_pieces.h"
#include "recording/recording_scheduler.h"
#include "recording/recording_worker.h"
#include "recording/recordings.h"
#include "recording_fixtures.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

TEST(RecordingWorker, PartsAreJoinedInOrderAndRemoved)
{
    test::TempDir dir;
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    const auto file = dir.path() / "Rec.ts";
    test::write_file(file, "head-");
    test::write_file(dir.path() / "Rec.ts.part1.ts", "one-");
    test::write_file(dir.path() / "Rec.ts.part10.ts", "ten");
    test::write_file(dir.path() / "Rec.ts.part2.ts", "two-");
    test::write_file(dir.path() / "Rec.ts.partx.ts", "not a piece");
    auto pieces = leftover_pieces(file);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2].filename(), "Rec.ts.part10.ts");

    // A missing part is skipped; the others are appended in the order given.
    pieces.insert(pieces.begin() + 1, dir.path() / "Rec.ts.part9.ts");
    append_part_files(file, pieces, *rig.recorder, 800ms);
    EXPECT_EQ(test::read_file(file), "head-one-two-ten");
    EXPECT_TRUE(leftover_pieces(file).empty());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Rec.ts.partx.ts"));
}

TEST(RecordingWorker, AFolderThatCannotBeWrittenFailsTheRecording)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    // The media folder is a file: nothing can be created below it.
    test::write_file(rig.media(), "a file");
    const auto id
        = insert_recording(*rig.recorder, { .channel_name = "News", .stream_url = "http://127.0.0.1:9/x.ts" })
              .value();
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "FAILED");
    EXPECT_EQ(row.size_bytes, 0);
    ASSERT_TRUE(row.error);
    EXPECT_TRUE(row.error->starts_with("Cannot write " + row.file_path + ": ")) << *row.error;
}

// A row not added through insert_recording (an older version's, a copied database) may name
// anything: its private player would run a filter graph that empties a file.
TEST(RecordingWorker, ARowThatNamesNoStreamFailsWithoutOpeningIt)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    const auto target = rig.dir.path() / "bashrc";
    test::write_file(target, "export KEPT=1\n");
    std::int64_t id = 0;
    rig.database.writer->with_lock([&](data::Connection& db) {
        auto statement = data::Statement::prepare(db,
            "INSERT INTO recordings (channel_name, stream_url, file_path, state) VALUES ('Hostile', ?1, ?2, "
            "'RECORDING')");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bind_all("av://lavfi:sine,ametadata=mode=print:file=" + target.string(),
            (rig.media() / "Recordings" / "Hostile.ts").string()));
        ASSERT_TRUE(statement->execute());
        id = db.last_insert_rowid();
    });
    start_recording(*rig.recorder, id);
    const auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "FAILED");
    EXPECT_EQ(row.error, std::string(NOT_A_STREAM_TEXT));
    EXPECT_EQ(test::read_file(target), "export KEPT=1\n");
}

// A player that plays the channel is tapped: its libmpv writes segments beside the recording.
// When its stream stops growing for more than 20 s the tap is let go, the segment joined, and
// the recording goes on over its own connection.
TEST(RecordingWorker, TapsAPlayerThenGoesOnItsOwnWhenItStalls)
{
    const auto bytes
        = test::read_file(test::make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2"));
    test::FakeStreamServer server(bytes);
    const auto url = server.url("/live/7.ts");

    auto registry = test::headless_registry();
    auto player_id
        = player::create_player(*registry, test::process_events().sink(), "main", { 0, 0, 320, 180 });
    ASSERT_TRUE(player_id.has_value()) << player_id.error().text();
    auto player = *registry->get_player(*player_id);
    ASSERT_TRUE(player::player_load(*registry, *player_id, url, { .live = true }).has_value());
    ASSERT_TRUE(test::process_events().wait_for(*player_id, "file-loaded", test::EVENT_CEILING));

    auto clock = std::make_shared<test::SteerableClock>();
    {
        test::RecorderRig rig(clock, registry);
        const auto id
            = insert_recording(*rig.recorder, { .channel_name = "Seven", .stream_url = url }).value();
        const std::filesystem::path file = rig.row(id).file_path;
        const auto segment = file.parent_path() / (file.filename().string() + ".part1.ts");
        ASSERT_TRUE(test::eventually([&] { return test::size_of(segment) > 0; }));
        EXPECT_EQ(test::size_of(file), 0); // while tapped, only the player writes
        ASSERT_TRUE(test::eventually([&] { return rig.row(id).size_bytes > 0; }));

        // The stream freezes: once the clock says 20 s passed without growth the tap ends.
        server.set_paused(true);
        ASSERT_TRUE(test::eventually([&] {
            clock->advance(21s);
            std::this_thread::sleep_for(200ms);
            return !std::filesystem::exists(segment);
        }));
        const auto joined = test::size_of(file);
        EXPECT_GT(joined, 0);
        EXPECT_EQ(player->tap, nullptr);

        // Its own connection appends straight to the file.
        server.set_paused(false);
        ASSERT_TRUE(test::eventually([&] { return test::size_of(file) > joined; }));
        stop_recording(*rig.recorder, id);
        auto row = rig.wait_final(id);
        EXPECT_EQ(row.state, "STOPPED");
        EXPECT_EQ(row.error, std::nullopt);
        EXPECT_EQ(row.size_bytes, test::size_of(file));
        EXPECT_TRUE(leftover_pieces(file).empty());
    }
    ASSERT_TRUE(player::player_destroy(*registry, *player_id).has_value());
    EXPECT_TRUE(test::wait_until_stopped(*player));
}

// The user starts watching the channel being recorded over the copy: the recording hands
// over to the player, whose segment is joined after what the copy wrote.
TEST(RecordingWorker, HandsTheCopyBackToAPlayerThatStartsPlaying)
{
    const auto bytes
        = test::read_file(test::make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2"));
    test::FakeStreamServer server(bytes);
    const auto url = server.url("/live/8.ts");
    auto registry = test::headless_registry();
    auto player_id
        = player::create_player(*registry, test::process_events().sink(), "main", { 0, 0, 320, 180 });
    ASSERT_TRUE(player_id.has_value()) << player_id.error().text();
    auto player = *registry->get_player(*player_id);
    {
        test::RecorderRig rig(std::make_shared<RecorderClock>(), registry);
        const auto id
            = insert_recording(*rig.recorder, { .channel_name = "Eight", .stream_url = url }).value();
        const std::filesystem::path file = rig.row(id).file_path;
        ASSERT_TRUE(test::eventually([&] { return test::size_of(file) > 50'000; }));

        ASSERT_TRUE(player::player_load(*registry, *player_id, url, { .live = true }).has_value());
        const auto segment = file.parent_path() / (file.filename().string() + ".part1.ts");
        ASSERT_TRUE(test::eventually([&] { return test::size_of(segment) > 0; }));
        const auto copied = test::size_of(file);

        stop_recording(*rig.recorder, id);
        auto row = rig.wait_final(id);
        EXPECT_EQ(row.state, "STOPPED");
        EXPECT_EQ(row.error, std::nullopt);
        EXPECT_GT(row.size_bytes, copied);
        EXPECT_EQ(row.size_bytes, test::size_of(file));
        EXPECT_EQ(test::read_file(file).substr(0, 1000), bytes.substr(0, 1000));
        EXPECT_TRUE(leftover_pieces(file).empty());
        EXPECT_EQ(player->tap, nullptr);
    }
    ASSERT_TRUE(player::player_destroy(*registry, *player_id).has_value());
    EXPECT_TRUE(test::wait_until_stopped(*player));
}

// The seconds the log says recording `id` waited for its own connection's first data after
// the player let the stream go, or nothing while no such line was written.
std::optional<double> logged_gap(const std::string& log, std::int64_t id)
{
    const auto prefix = fmt::format("recording {}: ", id);
    const std::string suffix
        = " s between the player letting the stream go and the own connection's first data";
    for (auto at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        const auto number = at + prefix.size();
        const auto end = log.find(suffix, number);
        if (end != std::string::npos && log.find('\n', number) > end)
            return std::strtod(log.substr(number, end - number).c_str(), nullptr);
    }
    return std::nullopt;
}

// The user leaves the channel being recorded from the player: the own connection starts at
// once, while the player's piece is still being joined, and what it gets goes in after it.
TEST(RecordingWorker, LeavingTheChannelHandsOverAtOnce)
{
    test::ScopedXdg xdg;
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    const auto log = [&] { return test::read_file(xdg.log_dir() / "vexa.log"); };

    const auto bytes
        = test::read_file(test::make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2"));
    test::FakeStreamServer server(bytes);
    const auto url = server.url("/live/9.ts");
    auto registry = test::headless_registry();
    auto player_id
        = player::create_player(*registry, test::process_events().sink(), "main", { 0, 0, 320, 180 });
    ASSERT_TRUE(player_id.has_value()) << player_id.error().text();
    auto player = *registry->get_player(*player_id);
    ASSERT_TRUE(player::player_load(*registry, *player_id, url, { .live = true }).has_value());
    ASSERT_TRUE(test::process_events().wait_for(*player_id, "file-loaded", test::EVENT_CEILING));
    {
        test::RecorderRig rig(std::make_shared<RecorderClock>(), registry);
        std::promise<void> release;
        const auto released = release.get_future().share();
        std::atomic<bool> joining = false;
        rig.recorder->before_tap_join_for_testing = [&, released] {
            joining = true;
            released.wait_for(test::ROW_CEILING);
        };
        const auto id
            = insert_recording(*rig.recorder, { .channel_name = "Nine", .stream_url = url }).value();
        const std::filesystem::path file = rig.row(id).file_path;
        const auto segment = file.parent_path() / (file.filename().string() + ".part1.ts");
        ASSERT_TRUE(test::eventually([&] { return test::size_of(segment) > 0; }));

        ASSERT_TRUE(player::player_load(*registry, *player_id, server.url("/live/other.ts"), { .live = true })
                        .has_value());
        ASSERT_TRUE(test::eventually([&] { return joining.load(); }));
        ASSERT_TRUE(test::eventually([&] { return logged_gap(log(), id).has_value(); }));
        EXPECT_LT(*logged_gap(log(), id), 10.0) << log();
        EXPECT_TRUE(std::filesystem::exists(segment)); // still waiting to be joined
        const auto tapped = test::read_file(segment);
        release.set_value();

        ASSERT_TRUE(test::eventually([&] {
            return !std::filesystem::exists(segment)
                && test::size_of(file) > static_cast<std::int64_t>(tapped.size());
        }));
        stop_recording(*rig.recorder, id);
        auto row = rig.wait_final(id);
        EXPECT_EQ(row.state, "STOPPED");
        EXPECT_EQ(row.size_bytes, test::size_of(file));
        EXPECT_TRUE(test::read_file(file).starts_with(tapped));
    }
    ASSERT_TRUE(player::player_destroy(*registry, *player_id).has_value());
    EXPECT_TRUE(test::wait_until_stopped(*player));
    diagnostics::reinit_logging_for_testing();
}

} // namespace
} // namespace vexa::recording
