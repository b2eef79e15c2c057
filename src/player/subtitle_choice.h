// The subtitle track a file starts with when the page leaves the choice to the player ("sid"
// "auto"). The player makes it itself, while libmpv waits between opening a file and selecting
// its tracks, so that it holds alike on every libmpv: those before 0.36 have no
// "subs-fallback" nor "subs-fallback-forced" and would take any track flagged default, and
// every libmpv flags the closed-caption track it adds to each video as default. That track is
// never chosen here; the user may still pick it. The event thread makes the choice; the page's
// writes reach the state from the command threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::player {

struct Player;

// "subs-fallback": which track a file without a track in the wanted languages starts with.
enum class SubtitleFallback { No, Default, Any };

struct SubtitlePreferences {
    // libmpv's own defaults, for a player whose page never says.
    SubtitleFallback fallback = SubtitleFallback::Default;
    bool fallback_forced = true; // "subs-fallback-forced": else a track flagged forced
};

// A player's side of the choice.
struct SubtitleChoiceState {
    SubtitlePreferences preferences;
    // Counts the page's writes of "sid", with the last value written, so that a choice that
    // crossed one gives way to it.
    std::uint64_t sid_writes = 0;
    nlohmann::json last_sid_write;
    // The "options/sid" value the last choice left (a track id, or false for none) while no
    // write of the page has replaced it: the next file is chosen for again, as under "auto".
    std::optional<nlohmann::json> chosen;
};

// The values libmpv takes for the two names: "no", "default" or "yes"; "yes" or "no" (or a
// JSON boolean). Anything else fails with libmpv's words for it.
[[nodiscard]] Result<SubtitleFallback, std::string> read_subtitle_fallback(const nlohmann::json& value);
[[nodiscard]] Result<bool, std::string> read_fallback_forced(const nlohmann::json& value);

// The id of the subtitle track of `track_list` (libmpv's "track-list") to start with, or none:
// 1. the track of the earliest of `languages` that any track has ("en" takes "en-US" too), a
//    full one before a forced one, then one flagged default, then the first;
// 2. else, with fallback Default, a track flagged default (Any: any track), a full one first;
// 3. else, with fallback_forced, a track flagged forced, one in `audio_language` first.
// Closed captions (codec eia_608 or eia_708) are never chosen.
std::optional<std::int64_t> choose_subtitle(const nlohmann::json& track_list,
    std::span<const std::string> languages, std::string_view audio_language,
    const SubtitlePreferences& preferences);

// The language of the audio track a file will start with, as libmpv picks it: the track
// "options/aid" names, else the first of the wanted `languages`, else the first flagged
// default, else the first. Empty when there is none or it has no language.
std::string expected_audio_language(const nlohmann::json& track_list, const nlohmann::json& aid_option,
    std::span<const std::string> languages);

// In the event thread, while libmpv waits before selecting the tracks of a file that has just
// opened: sets "sid" to the choice when the page left it to the player ("auto", or the last
// choice untouched since). A page write of "sid" that comes meanwhile wins.
void choose_subtitle_before_selection(Player& player);

// The page wrote "sid": the choice is the page's until it writes "auto" again.
void note_sid_write(Player& player, const nlohmann::json& value);

} // namespace vexa::player
