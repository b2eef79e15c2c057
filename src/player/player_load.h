// Loading a stream into a player with per-load network and cache settings, and the few libmpv
// commands the page may pass through. Called from async command workers; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/player_error.h"
#include "util/expected.h"

namespace vexa::player {

class PlayerRegistry;
struct Player;

inline constexpr std::string_view DEFAULT_USER_AGENT = "VexaPlayer/0.1 (Macintosh; Desktop)";

struct LoadOptions {
    std::vector<std::string> headers; // "Name: value" lines
    std::optional<std::string> referrer;
    std::optional<std::string> user_agent;
    std::optional<double> buffer_secs;
    std::optional<double> start; // seconds
    bool live = false;
};

// The argument reader of LoadOptions (util/json_read.h). Every key is optional and
// unknown keys are ignored; a null "headers" or "live" is refused.
Result<LoadOptions, std::string> read_value(
    const nlohmann::json& value, std::type_identity<LoadOptions>);

// Live: the wanted seconds clamped to 5..120 (10 when not given); otherwise also at least 60.
double cache_seconds(const LoadOptions& options);

// The shortest decimal form, without a trailing ".0": 10 → "10", 7.5 → "7.5".
std::string number_text(double value);

// Refuses an address that is neither a network stream nor one of the application's own
// media files (playable_address, with the registry's check), and ends what played as a stop
// does: the stream forgotten, a recording tap ended, the view cleared and libmpv stopped.
// Otherwise remembers the address, keeps a recording tap in step, sets the per-load options,
// loads the address and unpauses. Earlier steps stay done when a later one fails. An address other
// than the one playing (or any, after a stop) clears the view until its first frame; the same
// address again, as a reconnect loads it, keeps the last picture. Answers the load's number,
// which the player's events of this load carry (load_tags.h); a refused load takes none.
Result<std::uint64_t, PlayerError> player_load(
    PlayerRegistry& registry, std::uint32_t id, const std::string& url, const LoadOptions& options);

// The event thread's part in clearing the view: the playlist entry that libmpv started, then
// its first frame ready, which uncovers the view when the entry is the clearing load's.
void on_stream_started(Player& player, std::int64_t playlist_entry_id);
void on_playback_restarted(Player& player);

// Runs one of "seek", "stop", "sub-add", "sub-remove", "screenshot-to-file" (first word,
// compared exactly; checked before the player is looked up). "stop" forgets the stream first.
// A screenshot goes only into the pictures folder, as a new file (save_screenshot); "sub-add"
// takes only a regular file of subtitle size, whose checked bytes libmpv reads (add_subtitle).
Result<void, PlayerError> player_command(
    PlayerRegistry& registry, std::uint32_t id, std::span<const std::string> args);

} // namespace vexa::player
