// A recording fed by a player that already plays the stream: libmpv's "stream-record" writes
// what the player receives into segment files beside the recording file, one per stretch of
// playback, and the recorder joins them at the end. Shared between the recorder's thread and
// the player's command and exit paths; any thread may call these.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/guarded.h"

namespace vexa::player {

class PlayerRegistry;
struct Player;

struct RecordingTap {
    std::string url; // the stream being recorded
    std::filesystem::path path; // the recording file the segments are joined into
    util::Guarded<std::vector<std::filesystem::path>> segments; // only grows, in order
    std::atomic<bool> detached = false; // true once no player feeds the tap any more
};

// Equal byte for byte, or equal once each has lost one ".m3u8" ending, else one ".ts" ending.
bool same_stream_url(std::string_view a, std::string_view b);

// A copy of the player's current stream address.
std::optional<std::string> player_current_url(const Player& player);

// The first player (in map order) that plays the same stream; the registry's lock is held
// for the whole search.
std::shared_ptr<Player> find_player_for_stream(const PlayerRegistry& registry, std::string_view url);

// "{recording file name}.part{n}.ts" beside the recording file, appended to the list.
std::filesystem::path next_segment_path(RecordingTap& tap);

std::vector<std::filesystem::path> tap_segment_paths(const RecordingTap& tap);

// Attaches a new tap to a player that feeds none and still plays the tap's stream: the
// first segment is listed and "stream-record" pointed at it. False when the player is taken,
// has moved to another stream or libmpv refused.
bool attach_recording_tap(Player& player, const std::shared_ptr<RecordingTap>& tap);

// Stops the player feeding this tap (when it still does) and marks the tap detached.
void detach_recording_tap(Player& player, RecordingTap& tap);

// The recording file plus every segment, 0 for files that cannot be read.
std::uint64_t recording_total_size(const std::filesystem::path& recording, const RecordingTap& tap);

// For the player's own paths: a new address keeps a tap of the same stream going in a new
// segment and ends any other; called with tap_mutex held. Errors from libmpv are ignored.
void follow_stream_change(Player& player, std::string_view new_url);

// Ends the player's tap, if any: "stream-record" cleared, tap marked detached, field cleared.
// Called with tap_mutex held.
void end_player_tap(Player& player);

} // namespace vexa::player
