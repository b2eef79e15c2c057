// The pieces a recording writes beside its file until they are joined into it: a tapped
// player's numbered pieces and the private player's HLS piece, and their joining, which the
// recording's threads and start-up (for the pieces a killed process left behind) share.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <vector>

namespace vexa::recording {

class Recorder;

// "{file name}.hls.ts" beside the recording file.
std::filesystem::path hls_part_path(const std::filesystem::path& recording);

// Appends each part, in order, to the recording file and removes it; a part that cannot be
// opened is removed, one whose copy fails stays (a warning is logged). Each part is first
// given `settle` for its writer to close it (the clock's pause, cut short by `token`).
void append_part_files(const std::filesystem::path& recording,
    const std::vector<std::filesystem::path>& parts, const Recorder& recorder,
    std::chrono::milliseconds settle, std::stop_token token = {});

// Removes the recording file when it is an empty regular file: a recording that got nothing
// leaves no file behind. Anything else (a folder in its way, bytes after all) stays.
void remove_if_empty(const std::filesystem::path& recording);

// The pieces a recording left beside its file ("{name}.part{n}.ts" by number, then
// "{name}.hls.ts"), in joining order.
std::vector<std::filesystem::path> leftover_pieces(const std::filesystem::path& recording);

} // namespace vexa::recording
