// The thread of one running recording ("rec-{id}"): it taps a player that plays the same
// stream when there is one, records over its own connection otherwise (own_connection.h),
// joins every piece into the recording file in order and finishes the row. Also the joining
// of pieces, which start-up uses for the pieces a killed process left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

#include "recording/recorder.h"

namespace vexa::recording {

struct RecordingRow;

// The stored text of a recording whose window passed without a byte written: it must not
// read as completed.
inline constexpr std::string_view NOTHING_RECORDED_TEXT = "Nothing was recorded: the stream sent no data";

// Runs the recording until it is stopped or fails, then writes the row's final state, takes
// the id out of running_recordings and emits "recordings://changed". A recording that reached
// its scheduled end with an empty file is FAILED (NOTHING_RECORDED_TEXT), not COMPLETED.
void recording_worker(const RecordingRow& row, Recorder& recorder, StopFlag stop_flag, std::stop_token token);

// Appends each part, in order, to the recording file and removes it; a part that cannot be
// opened is removed, one whose copy fails stays (a warning is logged). Each part is first
// given `settle` for its writer to close it (the clock's pause, cut short by `token`).
void append_part_files(const std::filesystem::path& recording,
    const std::vector<std::filesystem::path>& parts, const Recorder& recorder,
    std::chrono::milliseconds settle, std::stop_token token = {});

// The pieces a recording left beside its file ("{name}.part{n}.ts" by number, then
// "{name}.hls.ts"), in joining order.
std::vector<std::filesystem::path> leftover_pieces(const std::filesystem::path& recording);

// Unix milliseconds of the clock, as stored.
std::int64_t now_ms(const Recorder& recorder);

// The redacted form of an error text before it is stored or shown.
std::string stored_error_text(std::string_view text);

} // namespace vexa::recording
