/*
 * Builds the player layer's error values and turns them into text: each factory fills only the
 * fields its kind needs, and text() picks the wording by kind.
 */
#include "player/player_error.h"

#include <fmt/format.h>

namespace vexa::player {

std::string PlayerHostError::text() const
{
    if (kind == Kind::Unsupported)
        return fmt::format("video host unsupported: {}", detail);
    return fmt::format("video host error: {}", detail);
}

PlayerHostError host_platform_error(std::string detail)
{
    return { PlayerHostError::Kind::Platform, std::move(detail) };
}

std::string PlayerError::text() const
{
    switch (kind) {
    case Kind::Mpv:
        return fmt::format("mpv: {}", detail);
    case Kind::Host:
        // The host's text gets no second prefix: a platform error with detail "x" reads "video
        // host error: x".
        return host.text();
    case Kind::NoSuchPlayer:
        return fmt::format("no player with id {}", player_id);
    case Kind::Other:
        break;
    }
    // Reached by Other, whose detail is already the whole message.
    return detail;
}

PlayerError mpv_error(std::string detail)
{
    return { .kind = PlayerError::Kind::Mpv, .detail = std::move(detail) };
}

PlayerError other_error(std::string detail)
{
    return { .kind = PlayerError::Kind::Other, .detail = std::move(detail) };
}

PlayerError no_such_player(std::uint32_t id)
{
    // detail stays empty, since text() builds the message from the id alone.
    return { .kind = PlayerError::Kind::NoSuchPlayer, .player_id = id };
}

PlayerError host_error(PlayerHostError error)
{
    return { .kind = PlayerError::Kind::Host, .host = std::move(error) };
}

} // namespace vexa::player
