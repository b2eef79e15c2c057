#include "recording/recording_worker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "diagnostics/redact.h"
#include "player/player.h"
#include "player/player_registry.h"
#include "player/recording_tap.h"
#include "recording/own_connection.h"
#include "recording/recorder_clock.h"
#include "recording/recording_pieces.h"
#include "recording/recording_store.h"
#include "recording/recordings.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

constexpr auto TAP_CHECK = 500ms;
constexpr auto STALL_AFTER = 20s;
constexpr auto SIZE_UPDATE_EVERY = 2s;
// After a stall, or a player that refused the tap, the recording stays on its own
// connection this long before it tries a player again.
constexpr auto TAP_PAUSE = 60s;
constexpr auto PART_SETTLE = 800ms;

std::int64_t file_size_or_zero(const std::filesystem::path& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string errno_text(int code)
{
    return std::system_category().message(code);
}

enum class TapEnd { Normal, Stalled };

// Joins the tap's pieces into the file on a thread of its own, so that the own connection
// starts at once; what it gets meanwhile goes into the file after them (PartJoin).
void join_tap_pieces(WorkerContext& context, const std::vector<std::filesystem::path>& pieces)
{
    Recorder& recorder = context.recorder;
    const std::filesystem::path file(context.row.file_path);
    auto join = std::make_shared<PartJoin>();
    auto started = recorder.start_thread(
        fmt::format("rec-{}-join", context.row.id), [&recorder, file, pieces, join](std::stop_token token) {
            struct Finish {
                PartJoin& join;
                ~Finish() { join.finish(); }
            } finish { *join };
            if (recorder.before_tap_join_for_testing)
                recorder.before_tap_join_for_testing();
            append_part_files(file, pieces, recorder, PART_SETTLE, token);
        });
    if (!started) {
        // Shutting down, or the system refused a thread: join them here.
        append_part_files(file, pieces, recorder, PART_SETTLE, context.token);
        return;
    }
    context.join = std::move(join);
}

TapEnd run_tap(WorkerContext& context, player::Player& player, player::RecordingTap& tap)
{
    Recorder& recorder = context.recorder;
    const RecorderClock& clock = *recorder.clock;
    const std::filesystem::path file(context.row.file_path);
    auto last_size = player::recording_total_size(file, tap);
    auto last_growth = clock.steady();
    auto last_update = last_growth;
    TapEnd end = TapEnd::Normal;
    while (!context.stopped() && !tap.detached) {
        clock.sleep(TAP_CHECK, context.token);
        const auto size = player::recording_total_size(file, tap);
        const auto now = clock.steady();
        if (size == last_size && now - last_growth > STALL_AFTER) {
            end = TapEnd::Stalled;
            break;
        }
        if (size != last_size) {
            last_size = size;
            last_growth = now;
        }
        if (now - last_update > SIZE_UPDATE_EVERY) {
            last_update = now;
            (void)set_recording_size(*recorder.db, context.row.id, static_cast<std::int64_t>(size));
            emit_recordings_changed(recorder);
        }
    }
    player::detach_recording_tap(player, tap);
    context.tap_ended = clock.steady();
    join_tap_pieces(context, player::tap_segment_paths(tap));
    return end;
}

// Ensures the folder and the file exist; the error text when the file cannot be written.
std::optional<std::string> prepare_file(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return cannot_write_text(file.string(), errno_text(errno));
    ::close(fd);
    return std::nullopt;
}

void finish(WorkerContext& context, std::optional<std::string> error)
{
    Recorder& recorder = context.recorder;
    const auto& row = context.row;
    context.wait_for_join();
    const auto size = file_size_or_zero(row.file_path);
    if (error)
        error = stored_error_text(*error);
    const auto now = now_ms(recorder);
    // A window that passed (on air, or during a suspend) without a byte failed; a recording
    // stopped before its end stays STOPPED, empty or not.
    std::string_view state = "STOPPED";
    if (error)
        state = size > 0 ? "STOPPED" : "FAILED";
    else if (row.scheduled_end && now >= *row.scheduled_end - 2000)
        state = size > 0 ? "COMPLETED" : "FAILED";
    if (size == 0) {
        if (!error)
            error = std::string(NOTHING_RECORDED_TEXT);
        remove_if_empty(row.file_path);
    }
    diagnostics::log_info(LOG_TARGET, "recording {}: {} ({} bytes){}", row.id, state, size,
        error ? fmt::format(": {}", *error) : std::string());
    (void)finish_recording_row(*recorder.db, row.id, state, now, size, error);
    recorder.running_recordings.with_lock([&](FlagMap& flags) { flags.erase(row.id); });
    recorder.recording_ended();
    emit_recordings_changed(recorder);
}

} // namespace

std::string stopped_unexpectedly_text(std::string_view reason)
{
    return fmt::format("The recording stopped unexpectedly: {}", reason);
}

std::string could_not_start_text(std::string_view reason)
{
    return fmt::format("The recording could not start: {}", reason);
}

std::string stored_error_text(std::string_view text)
{
    return diagnostics::redact_secrets(text);
}

void recording_worker(const RecordingRow& row, Recorder& recorder, StopFlag stop_flag, std::stop_token token)
{
    const RecorderClock& clock = *recorder.clock;
    WorkerContext context { .row = row,
        .recorder = recorder,
        .stop_flag = *stop_flag,
        .token = token,
        .registry = recorder.players,
        .tap_retry = clock.steady() };
    (void)set_recording_started(*recorder.db, row.id, now_ms(recorder));
    // Rows are checked when they are added; one written otherwise (an older version, a copied
    // database) must not have the private player or the copy open a local file or a filter.
    if (!is_recordable_address(row.stream_url)) {
        finish(context, std::string(NOT_A_STREAM_TEXT));
        return;
    }
    if (auto refused = prepare_file(row.file_path)) {
        finish(context, std::move(refused));
        return;
    }
    std::optional<std::string> error;
    try {
        while (!context.stopped()) {
            std::shared_ptr<player::Player> player;
            if (context.registry && clock.steady() >= context.tap_retry)
                player = player::find_player_for_stream(*context.registry, row.stream_url);
            if (player) {
                // A new tap numbers its pieces from 1 again: the last tap's must be in first.
                context.wait_for_join();
                auto tap = std::make_shared<player::RecordingTap>();
                tap->url = row.stream_url;
                tap->path = row.file_path;
                if (player::attach_recording_tap(*player, tap)) {
                    diagnostics::log_info(LOG_TARGET, "recording {}: from the player's stream", row.id);
                    context.tap_ended.reset();
                    if (run_tap(context, *player, *tap) == TapEnd::Stalled) {
                        diagnostics::log_warn(LOG_TARGET,
                            "recording {}: the player's stream stalled, recording on its own", row.id);
                        context.tap_retry = clock.steady() + TAP_PAUSE;
                    }
                    continue;
                }
                // Taken by another recording, or libmpv refused: not this player again at once.
                context.tap_retry = clock.steady() + TAP_PAUSE;
            }
            diagnostics::log_info(LOG_TARGET, "recording {}: own connection", row.id);
            auto outcome = records_through_private_player(row.stream_url)
                ? record_with_private_player(context)
                : record_with_copy(context);
            if (outcome.error) {
                error = std::move(outcome.error);
                break;
            }
            if (!outcome.hand_back)
                break;
        }
    } catch (const std::exception& failure) {
        // The row must still be finished, and the id leave running_recordings.
        error = stopped_unexpectedly_text(failure.what());
    }
    finish(context, std::move(error));
}

} // namespace vexa::recording
