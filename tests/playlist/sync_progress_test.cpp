/*
 * Drives the progress publisher of a playlist sync with no real sync behind it and checks the
 * states it emits. A Recorder supplies a callback that appends each published state to a vector,
 * so a test can count publications and inspect the latest. One test walks phases through begin and
 * finish; the other calls the parse reporter directly and moves its last emission time back
 * instead of sleeping.
 */
#include <vector>

#include <gtest/gtest.h>

#include "playlist/sync_progress.h"

using namespace vexa::playlist;
using vexa::data::SyncState;

namespace {

// The emitter captures this, so a Recorder has to outlive the SyncProgress built on it and stay at
// the same address.
struct Recorder {
    std::vector<SyncState> states;
    SyncEmitter emitter()
    {
        return [this](const SyncState& state) { states.push_back(state); };
    }
};

using Names = std::vector<std::string>;

} // namespace

TEST(SyncProgress, PhasesBeginOnceAndFinishOnlyWhenRunning)
{
    Recorder recorder;
    SyncProgress progress(5, recorder.emitter());

    begin_sync_phase(progress, PHASE_DOWNLOAD, DOWNLOAD_MESSAGE);
    begin_sync_phase(progress, PHASE_PARSE, PARSE_MESSAGE);
    // "parse" is already running: the new text is published, but the name is not listed twice.
    begin_sync_phase(progress, PHASE_PARSE, "Again");
    ASSERT_EQ(recorder.states.size(), 3u);
    EXPECT_EQ(recorder.states.back().running, (Names { "download", "parse" }));
    EXPECT_EQ(recorder.states.back().phase, "Again");

    finish_sync_phase(progress, PHASE_SAVE); // never began: nothing published
    EXPECT_EQ(recorder.states.size(), 3u);

    finish_sync_phase(progress, PHASE_DOWNLOAD);
    // A reference into the vector, valid only until the next publication, since push_back may
    // reallocate.
    const SyncState& last = recorder.states.back();
    EXPECT_EQ(last.status, vexa::data::SyncStatus::Syncing);
    EXPECT_EQ(last.playlist_id, 5);
    EXPECT_EQ(last.running, (Names { "parse" }));
    EXPECT_EQ(last.finished, (Names { "download" }));
    EXPECT_EQ(last.phase, "Again");
    EXPECT_EQ(last.progress, -1.0);
}

TEST(ReportParseProgress, ReportsAtMostEveryHalfSecondAndAlwaysChecksCancel)
{
    struct Case {
        const char* name;
        std::optional<std::uint64_t> total;
        std::uint64_t read;
        double progress;
    };
    // 1 MiB read of 2 MiB gives 0.5; 3 of 2 would be 1.5 and is held at 1.0; without a total the
    // fraction is -1.0.
    const Case cases[] = {
        { "half of a known size", 2u << 20, 1u << 20, 0.5 },
        { "more than the known size is capped", 2u << 20, 3u << 20, 1.0 },
        { "unknown size", std::nullopt, 3u << 20, -1.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        SyncProgress progress(1, recorder.emitter());
        EntryCounters counters { 3, 2, 1 };
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        ParseReporter reporter { &progress, &counters, cancel, c.total };

        // Reading has only just begun: too early to report.
        EXPECT_TRUE(report_parse_progress(reporter, c.read));
        EXPECT_TRUE(recorder.states.empty());

        // One second back is past the half-second interval, so the next call publishes.
        reporter.last_emission -= std::chrono::seconds(1);
        EXPECT_TRUE(report_parse_progress(reporter, c.read));
        ASSERT_EQ(recorder.states.size(), 1u);
        const SyncState& state = recorder.states.back();
        EXPECT_EQ(state.phase, "Parsing... (3 live \u00b7 2 movies \u00b7 1 series)");
        EXPECT_EQ(state.live, 3u);
        EXPECT_EQ(state.vod, 2u);
        EXPECT_EQ(state.series, 1u);
        EXPECT_EQ(state.progress, c.progress);

        // Calls in quick succession publish nothing more, yet still see a cancel.
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(report_parse_progress(reporter, c.read));
        cancel->store(true);
        EXPECT_FALSE(report_parse_progress(reporter, c.read));
        EXPECT_EQ(recorder.states.size(), 1u);
    }
}
