/*
 * Adds, stops and deletes rows of the recordings table and keeps them in step with the workers
 * that write the files. An insert claims a file name and stores the row under one hold of the
 * writer's lock, and only then starts a worker if the row is due. A stop raises the flag a running
 * worker polls, or cancels a row that is still waiting. A delete builds on the stop: it waits for
 * the worker to end, then removes the files and last the row, an order that keeps a late write
 * from bringing a file back.
 */
#include "recording/recordings.h"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "data/statement.h"
#include "data/writer.h"
#include "recording/file_names.h"
#include "recording/recorder.h"
#include "recording/recorder_clock.h"
#include "recording/recording_pieces.h"
#include "recording/recording_scheduler.h"
#include "util/address_host.h"
#include "util/stream_address.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

// Ending a worker normally takes a second or two, but joining the pieces of a long recording
// on a loaded machine can take minutes.
constexpr std::chrono::milliseconds WORKER_END_CEILING = 10min;

// A path no other row and no file on disk uses yet; called under the writer's lock.
Result<std::filesystem::path, data::AppError> free_path(
    data::Connection& writer, const std::filesystem::path& wanted)
{
    const auto stem = wanted.stem().string();
    const auto suffixes = recording_file_suffixes();
    for (int n = 1;; ++n) {
        auto candidate = wanted.parent_path() / (candidate_stem(stem, suffixes, n) + ".ts");
        // The error overload does not throw, and a lookup that fails counts as "not on disk", so
        // the candidate goes on to the row check.
        std::error_code error;
        if (std::filesystem::exists(candidate, error))
            continue;
        // The disk alone cannot tell: a SCHEDULED recording holds its path in the row long before
        // its file exists.
        if (VEXA_TRY(data::query_int64(
                writer, "SELECT COUNT(*) FROM recordings WHERE file_path=?1", candidate.string()))
            == 0)
            return candidate;
    }
}

void remove_with_retries(Recorder& recorder, const std::filesystem::path& file)
{
    // Five tries with 300 ms after each, so about 1.5 seconds per file at most. A file that still
    // cannot be removed is left behind without an error, and the delete goes on.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code error;
        if (std::filesystem::remove(file, error) || !std::filesystem::exists(file, error))
            return;
        recorder.clock->sleep(300ms, {});
    }
}

} // namespace

bool is_recordable_address(std::string_view url)
{
    if (!util::is_network_stream_address(url))
        return false;
    static constexpr std::string_view RECORDABLE[] = { "http", "https", "rtmp", "rtmps", "rtsp", "rtsps" };
    const auto scheme = util::address_scheme(url);
    for (auto recordable : RECORDABLE)
        if (scheme == recordable)
            return util::address_has_host(url);
    return false;
}

Result<std::int64_t, data::AppError> insert_recording(Recorder& recorder, const NewRecording& rec)
{
    if (!is_recordable_address(rec.stream_url))
        return std::unexpected(data::AppError::message(std::string(NOT_A_STREAM_TEXT)));
    // Read once, so that the default start and the state below are judged against the same
    // instant.
    const auto now = now_ms(recorder);
    const auto start = rec.start.value_or(now);
    const auto folder = media_dir(recorder) / "Recordings";
    const auto wanted = folder / recording_file_name(rec.channel_name, start, rec.title);
    // With a start 800 ms ahead the recording begins at once; with one 1500 ms ahead it waits as
    // SCHEDULED.
    const std::string_view state = start > now + 1000 ? "SCHEDULED" : "RECORDING";
    // Choosing the name and inserting the row share one lock hold; otherwise two inserts at the
    // same moment could both find the same name free.
    auto id = VEXA_TRY(
        recorder.db->with_lock([&](data::Connection& writer) -> Result<std::int64_t, data::AppError> {
            const auto path = VEXA_TRY(free_path(writer, wanted));
            auto statement = VEXA_TRY(data::Statement::prepare(writer,
                "INSERT INTO recordings (channel_id, channel_name, logo_url, stream_url, title, file_path, "
                "state, "
                "scheduled_start, scheduled_end) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
            // Binds the caller's own start, not the filled-in one: a recording without a start
            // keeps an empty scheduled_start.
            VEXA_TRY_VOID(statement.bind_all(rec.channel_id, rec.channel_name, rec.logo_url, rec.stream_url,
                rec.title, path.string(), state, rec.start, rec.end));
            VEXA_TRY_VOID(statement.execute());
            return writer.last_insert_rowid();
        }));
    if (state == "RECORDING")
        start_recording(recorder, id);
    emit_recordings_changed(recorder);
    return id;
}

void stop_recording(Recorder& recorder, std::int64_t id)
{
    // The lookup and the update both run under the lock of running_recordings, so no id can enter
    // the map between them. This nests the writer's lock inside that one; taking them in the
    // opposite order elsewhere could deadlock.
    const bool running = recorder.running_recordings.with_lock([&](FlagMap& flags) {
        if (auto found = flags.find(id); found != flags.end()) {
            found->second->exchange(true);
            return true;
        }
        recorder.db->with_lock([&](data::Connection& writer) {
            // The state condition leaves a finished recording's final state alone when it is
            // stopped again.
            auto statement = data::Statement::prepare(writer,
                "UPDATE recordings SET state='STOPPED', stopped_at=?2 WHERE id=?1 AND state='SCHEDULED'");
            if (statement && statement->bind_all(id, now_ms(recorder)))
                (void)statement->execute();
        });
        return false;
    });
    // A running recording is announced by its worker, once the final state is stored.
    if (!running)
        emit_recordings_changed(recorder);
}

Result<void, data::AppError> recording_delete_blocking(Recorder& recorder, std::int64_t id, bool delete_file)
{
    stop_recording(recorder, id);
    // The row and the file go only once the worker has ended: one still joining its pieces
    // would write the file again after it was removed.
    if (!recorder.wait_recording_ended(id, WORKER_END_CEILING))
        return std::unexpected(data::AppError::message(std::string(STILL_FINISHING_TEXT)));

    auto path = VEXA_TRY(recorder.db->with_lock(
        [&](data::Connection& writer) -> Result<std::optional<std::string>, data::AppError> {
            auto statement
                = VEXA_TRY(data::Statement::prepare(writer, "SELECT file_path FROM recordings WHERE id=?1"));
            VEXA_TRY_VOID(statement.bind(1, id));
            // An id without a row gives no path; the delete then removes no file, its DELETE
            // matches nothing, and it still succeeds.
            if (VEXA_TRY(statement.step()) != data::Step::Row)
                return std::optional<std::string>();
            return std::optional<std::string>(VEXA_TRY(statement.get<std::string>(0)));
        }));
    if (delete_file && path) {
        remove_with_retries(recorder, *path);
        // The worker has ended: pieces beside the file are leftovers.
        for (const auto& piece : leftover_pieces(*path))
            remove_with_retries(recorder, piece);
    }
    // The row goes last because free_path treats a stored path as taken: no new recording can
    // claim the name while the old file is being removed.
    VEXA_TRY_VOID(recorder.db->with_lock([&](data::Connection& writer) -> Result<void, data::AppError> {
        auto statement = VEXA_TRY(data::Statement::prepare(writer, "DELETE FROM recordings WHERE id=?1"));
        VEXA_TRY_VOID(statement.bind(1, id));
        return statement.execute();
    }));
    emit_recordings_changed(recorder);
    return {};
}

} // namespace vexa::recording
