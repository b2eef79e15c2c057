// Recording over a connection of the recorder's own, when no player of the application can
// be tapped: a private headless libmpv for HLS addresses (it writes "{file}.hls.ts", joined
// afterwards), an HTTP copy into the recording file for every other address. Both run on the
// recording's thread until it is stopped, a player starts to play the stream (once the
// tap-retry time has passed) or an error ends the recording.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexa::player {
class PlayerRegistry;
}

namespace vexa::recording {

class Recorder;
struct RecordingRow;

// What a recording thread works with.
struct WorkerContext {
    const RecordingRow& row;
    Recorder& recorder;
    const std::atomic<bool>& stop_flag; // set by recording_stop and the scheduler
    std::stop_token token; // requested when the recorder shuts down
    std::shared_ptr<player::PlayerRegistry> registry; // null: never tap
    // No player is tapped before this instant.
    std::chrono::steady_clock::time_point tap_retry;

    bool stopped() const { return stop_flag.load() || token.stop_requested(); }
    // True when the tap-retry time has passed and a player plays the stream.
    bool player_available() const;
};

struct ModeOutcome {
    std::optional<std::string> error; // ends the recording
    bool hand_back = false; // a player plays the stream: tap it
};

// An address that holds ".m3u8" in any letter case is recorded by the private player.
bool is_hls_address(std::string_view url);

// The private player records HLS and every address the copy cannot speak (rtmp, rtsp);
// plain http(s) streams are copied.
bool records_through_private_player(std::string_view url);

// "{file name}.hls.ts" beside the recording file.
std::filesystem::path hls_part_path(const std::filesystem::path& recording);

ModeOutcome record_with_private_player(WorkerContext& context);
ModeOutcome record_with_copy(WorkerContext& context);

// The text of a status outside 200-299: "Server returned 404 Not Found".
std::string server_returned_text(std::uint16_t status);

} // namespace vexa::recording
