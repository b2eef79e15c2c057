// Recording over a connection of the recorder's own, when no player of the application can
// be tapped: a private headless libmpv for HLS addresses (it writes "{file}.hls.ts", joined
// afterwards), an HTTP copy into the recording file for every other address. Both run on the
// recording's thread until it is stopped, a player starts to play the stream (once the
// tap-retry time has passed) or an error ends the recording.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

// The joining of a tap's pieces into the recording file, on a thread of its own so that the
// own connection starts as soon as the tap is let go. Until it is done nothing else may write
// the recording file: what the own connection gets meanwhile waits. Any thread.
class PartJoin {
public:
    void finish();
    bool done() const { return m_done.load(); }
    void wait() const { m_done.wait(false); }

private:
    std::atomic<bool> m_done = false;
};

// What a recording thread works with.
struct WorkerContext {
    const RecordingRow& row;
    Recorder& recorder;
    const std::atomic<bool>& stop_flag; // set by recording_stop and the scheduler
    std::stop_token token; // requested when the recorder shuts down
    std::shared_ptr<player::PlayerRegistry> registry; // null: never tap
    // No player is tapped before this instant.
    std::chrono::steady_clock::time_point tap_retry;
    // The last tap's pieces while they are being joined, else null.
    std::shared_ptr<PartJoin> join;
    // When the player let the last tap go, until the own connection's first data arrives.
    std::optional<std::chrono::steady_clock::time_point> tap_ended;

    bool stopped() const { return stop_flag.load() || token.stop_requested(); }
    // True when the tap-retry time has passed and a player plays the stream.
    bool player_available() const;
    // True while the last tap's pieces are still being joined.
    bool join_pending() const { return join && !join->done(); }
    // Returns once the last tap's pieces are in the file.
    void wait_for_join();
    // Called when the own connection receives data: the first time after a tap, logs how
    // long after the player let the stream go it came.
    void note_own_data();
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

// A live stream that ends after it has delivered data is loaded again with the copy's
// bounded back-off while the recording's window lasts; a stream that never delivers, and a
// finished (seekable) playlist that plays to its end, end the mode with "The stream ended".
ModeOutcome record_with_private_player(WorkerContext& context);
// Appends the body to the recording file; while a tap's pieces are still being joined, what
// arrives waits in memory and follows them.
ModeOutcome record_with_copy(WorkerContext& context);

// The text of a status outside 200-299: "Server returned 404 Not Found".
std::string server_returned_text(std::uint16_t status);
// "Cannot write {file}: {error}", for a recording file that cannot be opened.
std::string cannot_write_text(std::string_view file, std::string_view error);

// Why a recording of its own connection ended.
inline constexpr std::string_view STREAM_ENDED_TEXT = "The stream ended";
inline constexpr std::string_view STREAM_DISCONNECTING_TEXT = "The stream kept disconnecting";

} // namespace vexa::recording
