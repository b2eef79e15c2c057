/*
 * Moves recordings through their states by time. The scheduler thread repeats a pass that claims
 * due rows in the database, starts a worker thread for each, and raises the stop flag of those
 * whose end has come. The flags live in the recorder's running_recordings map, which
 * start_recording fills before the worker runs. At start-up, finish_interrupted_recordings must
 * run before any recording is started, since it closes every row still marked RECORDING; its
 * answer then goes to join_interrupted_pieces.
 */
#include "recording/recording_scheduler.h"

#include <fmt/format.h>

#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/log.h"
#include "recording/recorder.h"
#include "recording/recorder_clock.h"
#include "recording/recording_pieces.h"
#include "recording/recording_store.h"
#include "recording/recording_worker.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

constexpr auto PASS_EVERY = 5s;

struct DueRow {
    std::int64_t id = 0;
    std::optional<std::int64_t> end;
};

// Reads the whole list under the writer's lock and releases it on return, so the caller can run
// updates that take the lock again. Gives nullopt when the query cannot be prepared or bound; a
// failing step merely ends the list, with the rows read so far kept.
std::optional<std::vector<DueRow>> due_rows(Recorder& recorder, std::string_view sql, std::int64_t now)
{
    auto held = recorder.db->lock();
    auto statement = data::Statement::prepare(held, sql);
    if (!statement || !statement->bind(1, now))
        return std::nullopt;
    std::vector<DueRow> rows;
    while (true) {
        auto step = statement->step();
        if (!step || *step != data::Step::Row)
            break;
        rows.push_back({ statement->int64(0), statement->optional_int64(1) });
    }
    return rows;
}

// Runs an update and answers the rows it changed (0 on failure).
std::int64_t update_rows(Recorder& recorder, std::string_view sql, const auto&... values)
{
    auto held = recorder.db->lock();
    auto statement = data::Statement::prepare(held, sql);
    if (!statement || !statement->bind_all(values...) || !statement->execute())
        return 0;
    // Read while the lock is still held; otherwise another thread's update could replace the
    // count.
    return held.connection().changes();
}

// Touches the row only while it is still RECORDING, so a row that has reached another state keeps
// it along with its own error text.
void fail_start(Recorder& recorder, std::int64_t id, std::string_view reason)
{
    const auto text = stored_error_text(could_not_start_text(reason));
    diagnostics::log_warn(LOG_TARGET, "recording {}: {}", id, text);
    (void)update_rows(recorder,
        "UPDATE recordings SET state='FAILED', stopped_at=?2, error=?3 WHERE id=?1 AND state='RECORDING'", id,
        now_ms(recorder), text);
}

} // namespace

std::vector<InterruptedRecording> finish_interrupted_recordings(Recorder& recorder)
{
    std::vector<InterruptedRecording> found;
    // One lock spans both the select and the update, so no row can change state between being
    // listed and being marked.
    auto held = recorder.db->lock();
    if (auto select
        = data::Statement::prepare(held, "SELECT id, file_path FROM recordings WHERE state='RECORDING'")) {
        while (true) {
            auto step = select->step();
            if (!step || *step != data::Step::Row)
                break;
            found.push_back({ select->int64(0), select->text(1) });
        }
    }
    if (auto update = data::Statement::prepare(
            held, "UPDATE recordings SET state='STOPPED', stopped_at=?1 WHERE state='RECORDING'")) {
        if (update->bind(1, now_ms(recorder)))
            (void)update->execute();
    }
    return found;
}

void join_interrupted_pieces(Recorder& recorder, const std::vector<InterruptedRecording>& recordings)
{
    for (const auto& recording : recordings) {
        const std::filesystem::path file(recording.file_path);
        auto pieces = leftover_pieces(file);
        // The writer of the pieces is gone: nothing to wait for.
        append_part_files(file, pieces, recorder, 0ms);
        std::error_code error;
        // A missing file sets the error code; the row then keeps its stored size and gets no text
        // about an empty recording.
        const auto size = std::filesystem::file_size(file, error);
        if (!error)
            (void)set_recording_size(*recorder.db, recording.id, static_cast<std::int64_t>(size));
        // The text is stored only where error is still NULL, so a reason recorded earlier
        // survives.
        if (!error && size == 0) {
            remove_if_empty(file);
            (void)update_rows(recorder, "UPDATE recordings SET error=?2 WHERE id=?1 AND error IS NULL",
                recording.id, NOTHING_RECORDED_TEXT);
        }
        diagnostics::log_info(LOG_TARGET, "recording {}: interrupted; {} pieces joined, {} bytes",
            recording.id, pieces.size(), error ? 0 : size);
    }
    if (!recordings.empty())
        emit_recordings_changed(recorder);
}

void recording_scheduler(Recorder& recorder, std::stop_token stop)
{
    // The pause comes first, so the first pass runs 5 s after the thread starts. A stop requested
    // during a pass takes effect at the next pause.
    while (recorder.clock->sleep(PASS_EVERY, stop)) {
        run_scheduler_pass(recorder);
        ++recorder.scheduler_passes;
        recorder.scheduler_passes.notify_all();
    }
}

void run_scheduler_pass(Recorder& recorder)
{
    // One instant serves both halves of the pass. With a window of 10 to 20, the application
    // started at 15 and now at 25, the row is not missed (20 > 15): it is started here and, as 20
    // <= 25, asked to stop further down.
    const auto now = now_ms(recorder);
    auto due = due_rows(recorder,
        "SELECT id, scheduled_end FROM recordings WHERE state='SCHEDULED' AND scheduled_start <= ?1", now);
    if (!due)
        return;
    if (recorder.after_scheduler_read_for_testing)
        recorder.after_scheduler_read_for_testing();
    for (const auto& row : *due) {
        if (row.end && *row.end <= recorder.started_unix_ms) {
            // Nothing can be recorded of a window that ended before the application started.
            if (update_rows(recorder,
                    "UPDATE recordings SET state='FAILED', stopped_at=?2, error=?3 WHERE id=?1 AND "
                    "state='SCHEDULED'",
                    row.id, now, MISSED_WHILE_CLOSED_TEXT)
                > 0)
                emit_recordings_changed(recorder);
            continue;
        }
        // A recording cancelled since the read above stays cancelled.
        if (update_rows(
                recorder, "UPDATE recordings SET state='RECORDING' WHERE id=?1 AND state='SCHEDULED'", row.id)
            == 0)
            continue;
        // The row has to be RECORDING before this call, because a failed start is only written to
        // rows in that state.
        start_recording(recorder, row.id);
        emit_recordings_changed(recorder);
    }

    auto ending = due_rows(recorder,
        "SELECT id, scheduled_end FROM recordings WHERE state='RECORDING' AND scheduled_end IS NOT NULL "
        "AND scheduled_end <= ?1",
        now);
    if (!ending)
        return;
    // Only the flag is raised; the row stays RECORDING until the worker finishes it, so later
    // passes may find it again and raise the flag once more without effect. Rows with no
    // registered flag are passed over.
    recorder.running_recordings.with_lock([&](FlagMap& flags) {
        for (const auto& row : *ending)
            if (auto found = flags.find(row.id); found != flags.end())
                found->second->exchange(true);
    });
}

void start_recording(Recorder& recorder, std::int64_t id)
{
    auto loaded = load_recording(*recorder.db, id);
    if (!loaded) {
        fail_start(recorder, id, data::app_error_text(loaded.error()));
        return;
    }
    // The row has vanished since it was chosen, so there is nothing to start and nothing to mark
    // as failed.
    if (!*loaded)
        return;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Registered before the thread exists, so that a stop request arriving right after the start
    // already finds the flag.
    recorder.running_recordings.with_lock([&](FlagMap& flags) { flags[id] = flag; });
    // The thread owns its copy of the row and shares the flag, but only refers to the recorder,
    // which must outlive it.
    auto started = recorder.start_thread(
        fmt::format("rec-{}", id), [&recorder, row = std::move(**loaded), flag](std::stop_token token) {
            recording_worker(row, recorder, flag, token);
        });
    if (!started) {
        recorder.running_recordings.with_lock([&](FlagMap& flags) {
            // Compares the pointer as well as the id: if another start has registered its own flag
            // under this id meanwhile, that one must stay.
            if (auto found = flags.find(id); found != flags.end() && found->second == flag)
                flags.erase(found);
        });
        recorder.recording_ended();
        fail_start(recorder, id, started.error());
    }
}

} // namespace vexa::recording
