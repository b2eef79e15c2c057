// The names under which the stores hold the secrets of what they store (known_secrets.h): one
// owner per stored thing, so that its secrets are known for as long as it is stored and
// forgotten when it goes. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vexa::data {

// A playlist's login and the credentials of its addresses; beneath it, its PIN.
inline std::string playlist_secret_owner(std::int64_t id)
{
    return fmt::format("playlist:{}", id);
}

inline std::string playlist_pin_secret_owner(std::int64_t id)
{
    return fmt::format("playlist:{}/pin", id);
}

// A secret setting's texts; beneath it, the opened form of each sealed member.
inline std::string setting_secret_owner(std::string_view key)
{
    return fmt::format("setting:{}", key);
}

inline std::string sealed_member_secret_owner(std::string_view key, std::string_view member)
{
    return fmt::format("setting:{}/{}", key, member);
}

// The credentials of a guide source's address.
inline std::string epg_source_secret_owner(std::string_view id)
{
    return fmt::format("epg:{}", id);
}

} // namespace vexa::data
