// The errors of the player layer. Every player command that fails rejects with text() of
// its PlayerError; the video host reports PlayerHostError, which a PlayerError can carry.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::player {

struct PlayerHostError {
    enum class Kind { Platform, Unsupported };
    Kind kind = Kind::Platform;
    std::string detail;

    // "video host error: {}" or "video host unsupported: {}".
    std::string text() const;
};

PlayerHostError host_platform_error(std::string detail);

struct PlayerError {
    enum class Kind { Mpv, Host, NoSuchPlayer, Other };
    Kind kind = Kind::Other;
    std::string detail; // libmpv's text for Mpv, the whole text for Other
    PlayerHostError host;
    std::uint32_t player_id = 0;

    // "mpv: {}", the host error's text, "no player with id {}" or the detail itself.
    std::string text() const;
};

PlayerError mpv_error(std::string detail);
PlayerError other_error(std::string detail);
PlayerError no_such_player(std::uint32_t id);
PlayerError host_error(PlayerHostError error);

// The texts shared by several callers.
inline constexpr const char* PLAYER_CLOSED_TEXT = "the player is closed";

} // namespace vexa::player
