#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/statement.h"
#include "fakes/fake_stream_server.h"
#include "fakes/silent_server.h"
#include "player/player_fixtures.h"
#include "recording/recording_pieces.h"
#include "recording/recording_scheduler.h"
#include "recording/recording_worker.h"
#include "recording/recordings.h"
#include "recording_fixtures.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t T0 = 1'750'000'000'000;

std::string channel_bytes()
{
    static const std::string bytes
        = test::read_file(test::make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2"));
    return bytes;
}

// Inserts a row as another process (or an earlier run) left it.
std::function<void(data::Writer&)> with_row(std::string channel_sql, std::string state,
    std::optional<std::int64_t> start, std::optional<std::int64_t> end, std::string file = "/nowhere/x.ts")
{
    return [=](data::Writer& writer) {
        writer.with_lock([&](data::Connection& db) {
            auto statement = data::Statement::prepare(db,
                "INSERT INTO recordings (channel_name, stream_url, file_path, state, scheduled_start, "
                "scheduled_end) "
                "VALUES ("
                    + channel_sql + ", 'http://127.0.0.1:9/x.ts', ?1, ?2, ?3, ?4)");
            ASSERT_TRUE(statement.has_value());
            ASSERT_TRUE(statement->bind_all(file, state, start, end).has_value());
            ASSERT_TRUE(statement->execute().has_value());
        });
    };
}

// A scheduled recording starts in the first pass at or after its start and is stopped in
// the first pass at or after its end; stopped by the scheduler, it is COMPLETED.
TEST(RecordingScheduler, StartsAndStopsOnTime)
{
    test::FakeStreamServer server(channel_bytes());
    auto clock = std::make_shared<test::SteerableClock>(50);
    clock->set_unix_ms(T0);
    test::RecorderRig rig(clock);
    rig.recorder->start_background();

    const auto id = insert_recording(*rig.recorder,
        { .channel_name = "Film",
            .stream_url = server.url("/live/1.ts"),
            .start = T0 + 60'000,
            .end = T0 + 120'000 })
                        .value();
    rig.wait_passes(2);
    auto row = rig.row(id);
    EXPECT_EQ(row.state, "SCHEDULED");
    EXPECT_FALSE(std::filesystem::exists(row.file_path));

    clock->set_unix_ms(T0 + 59'999);
    rig.wait_passes(2);
    EXPECT_EQ(rig.row(id).state, "SCHEDULED");

    clock->set_unix_ms(T0 + 60'000);
    row = rig.wait_for(id, [](const auto& r) { return r.started_at.has_value(); });
    EXPECT_EQ(row.state, "RECORDING");
    EXPECT_EQ(row.started_at, T0 + 60'000);
    ASSERT_TRUE(test::eventually([&] { return test::size_of(row.file_path) > 0; }));

    clock->set_unix_ms(T0 + 119'999);
    rig.wait_passes(2);
    EXPECT_EQ(rig.row(id).state, "RECORDING");

    clock->set_unix_ms(T0 + 120'000);
    row = rig.wait_final(id);
    EXPECT_EQ(row.state, "COMPLETED");
    EXPECT_EQ(row.stopped_at, T0 + 120'000);
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_GT(row.size_bytes, 0);
    EXPECT_EQ(row.size_bytes, test::size_of(row.file_path));
}

// A scheduled window in which the stream sent nothing ends FAILED with a text that says so,
// and without its empty file, whether it passed on air or during a suspend of the machine;
// one the user stopped stays STOPPED, with the same text and no file either.
TEST(RecordingScheduler, AWindowThatRecordedNothingFails)
{
    test::SilentServer server;
    auto clock = std::make_shared<test::SteerableClock>(50);
    clock->set_unix_ms(T0);
    test::RecorderRig rig(clock);
    rig.recorder->start_background();
    const auto add = [&](std::string name, std::int64_t start, std::int64_t end) {
        return insert_recording(*rig.recorder,
            { .channel_name = name,
                .stream_url = server.url("/live/" + name + ".ts"),
                .start = start,
                .end = end })
            .value();
    };
    const auto on_air = add("OnAir", T0 + 10'000, T0 + 22'000);
    const auto stopped = add("Stopped", T0 + 10'000, T0 + 60'000);
    const auto suspended = add("Suspended", T0 + 30'000, T0 + 42'000);

    clock->set_unix_ms(T0 + 10'000);
    for (auto id : { on_air, stopped })
        ASSERT_TRUE(rig.wait_for(id, [](const auto& r) { return r.started_at.has_value(); }).started_at);
    stop_recording(*rig.recorder, stopped);
    auto row = rig.wait_final(stopped);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_EQ(row.error, std::string(NOTHING_RECORDED_TEXT));
    EXPECT_FALSE(std::filesystem::exists(row.file_path));

    clock->set_unix_ms(T0 + 22'000);
    row = rig.wait_final(on_air);
    EXPECT_EQ(row.state, "FAILED");
    EXPECT_EQ(row.error, std::string(NOTHING_RECORDED_TEXT));
    EXPECT_EQ(row.size_bytes, 0);
    EXPECT_FALSE(std::filesystem::exists(row.file_path));

    // The machine wakes after the whole window: started and stopped in one pass.
    clock->set_unix_ms(T0 + 100'000);
    row = rig.wait_final(suspended);
    EXPECT_EQ(row.state, "FAILED");
    EXPECT_EQ(row.error, std::string(NOTHING_RECORDED_TEXT));
    EXPECT_EQ(row.started_at, T0 + 100'000);
}

// A cancel that lands between the scheduler's read and its update wins: the row stays
// STOPPED and no worker starts.
TEST(RecordingScheduler, ACancelBetweenReadAndUpdateWins)
{
    auto clock = std::make_shared<test::SteerableClock>(50);
    clock->set_unix_ms(T0);
    test::RecorderRig rig(clock);
    std::atomic<std::int64_t> cancel = 0;
    rig.recorder->after_scheduler_read_for_testing = [&] {
        if (auto id = cancel.exchange(0))
            stop_recording(*rig.recorder, id);
    };
    rig.recorder->start_background();
    const auto id = insert_recording(*rig.recorder,
        { .channel_name = "Late", .stream_url = "http://127.0.0.1:9/x.ts", .start = T0 + 10'000 })
                        .value();
    cancel = id;
    clock->set_unix_ms(T0 + 10'000);
    ASSERT_TRUE(test::eventually([&] { return cancel.load() == 0; }));
    rig.wait_passes(2);
    auto row = rig.row(id);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_EQ(row.started_at, std::nullopt);
    EXPECT_EQ(row.stopped_at, T0 + 10'000);
    EXPECT_FALSE(rig.worker_running(id));
    EXPECT_FALSE(std::filesystem::exists(row.file_path));
}

TEST(RecordingScheduler, RowsThatCannotStartEndFailed)
{
    auto clock = std::make_shared<test::SteerableClock>(50);
    clock->set_unix_ms(T0);
    // One row whose channel name is not text (its worker cannot start), one whose window
    // closed an hour before this start, and one that may still start.
    test::RecorderRig rig(clock, nullptr, [](data::Writer& writer) {
        with_row("X'00'", "SCHEDULED", T0 - 1000, std::nullopt)(writer);
        with_row("'Missed'", "SCHEDULED", T0 - 7'200'000, T0 - 3'600'000)(writer);
        with_row("'Upcoming'", "SCHEDULED", T0 + 3'600'000, T0 + 7'200'000)(writer);
    });
    rig.recorder->start_background();

    // That row cannot be read whole, so it is looked at column by column.
    auto state_of_first = [&] {
        return rig.database.writer->with_lock([](data::Connection& db) {
            auto statement
                = data::Statement::prepare(db, "SELECT state, error FROM recordings WHERE id=1").value();
            EXPECT_EQ(statement.step().value(), data::Step::Row);
            return std::make_pair(statement.text(0), statement.text(1));
        });
    };
    ASSERT_TRUE(test::eventually([&] { return state_of_first().first == "FAILED"; }));
    EXPECT_TRUE(state_of_first().second.starts_with("The recording could not start: sqlite: "))
        << state_of_first().second;
    EXPECT_FALSE(rig.worker_running(1));

    auto missed = rig.wait_final(2);
    EXPECT_EQ(missed.state, "FAILED");
    EXPECT_EQ(missed.error, std::string(MISSED_WHILE_CLOSED_TEXT));
    EXPECT_EQ(missed.started_at, std::nullopt);
    EXPECT_EQ(missed.size_bytes, 0);

    rig.wait_passes(1);
    EXPECT_EQ(rig.row(3).state, "SCHEDULED");
}

// A recording that was running when the process was killed is STOPPED at the next start,
// with the pieces it left joined into its file and the size read again; one that got nothing
// leaves no empty file and says so.
TEST(RecordingScheduler, StartUpFinishesInterruptedRecordings)
{
    test::TempDir folder;
    const auto file = folder.path() / "Killed - 2025-03-01 20-05.ts";
    test::write_file(file, std::string(1000, 'a'));
    test::write_file(folder.path() / "Killed - 2025-03-01 20-05.ts.part1.ts", std::string(500, 'b'));
    test::write_file(folder.path() / "Killed - 2025-03-01 20-05.ts.part2.ts", std::string(300, 'c'));
    const auto empty = folder.path() / "Silent - 2025-03-01 20-05.ts";
    test::write_file(empty, "");
    auto clock = std::make_shared<test::SteerableClock>(50);
    clock->set_unix_ms(T0);
    test::RecorderRig rig(clock, nullptr, [&](data::Writer& writer) {
        with_row("'Killed'", "RECORDING", std::nullopt, std::nullopt, file.string())(writer);
        with_row("'Silent'", "RECORDING", std::nullopt, std::nullopt, empty.string())(writer);
    });
    rig.recorder->start_background();
    EXPECT_EQ(rig.row(1).state, "STOPPED");
    EXPECT_EQ(rig.row(1).stopped_at, T0);

    auto row = rig.wait_for(1, [](const auto& r) { return r.size_bytes == 1800; });
    EXPECT_EQ(row.size_bytes, 1800);
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_EQ(test::read_file(file), std::string(1000, 'a') + std::string(500, 'b') + std::string(300, 'c'));
    EXPECT_TRUE(leftover_pieces(file).empty());

    auto silent = rig.wait_for(2, [](const auto& r) { return r.error.has_value(); });
    EXPECT_EQ(silent.state, "STOPPED");
    EXPECT_EQ(silent.error, std::string(NOTHING_RECORDED_TEXT));
    EXPECT_EQ(silent.size_bytes, 0);
    EXPECT_FALSE(std::filesystem::exists(empty));
}

} // namespace
} // namespace vexa::recording
