// The names under which the stores hold the secrets of what they store (known_secrets.h): one
// owner per stored thing, so that its secrets are known for as long as it is stored and
// forgotten when it goes. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "data/connection.h"
#include "diagnostics/known_secrets.h"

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

// Whether a store holds what it read or what it wrote.
enum class SecretsFrom { Read, Write };

// Holds the secrets for the owner. A reader that began before a write may hold what it read
// after the write is done, for a while replacing what the write held: what a write holds is
// also told as seen, so that it stays known until the next read holds it again.
inline void hold_stored_secrets(
    std::string_view owner, const std::vector<std::string>& secrets, SecretsFrom from)
{
    diagnostics::hold_secrets(owner, secrets);
    if (from == SecretsFrom::Write)
        for (const auto& secret : secrets)
            diagnostics::remember_secret(secret);
}

// Lets go of what the owner (and every owner beneath it) held, once the writer has deleted its
// thing. Inside a transaction the deletion may still roll back: the values stay known, as
// seen, until the next read holds them again or newer seen ones push them out.
inline void release_stored_secrets(const Connection& writer, std::string_view owner)
{
    diagnostics::release_secrets(owner,
        writer.in_transaction() ? diagnostics::ReleaseKeeps::AsSeen : diagnostics::ReleaseKeeps::Nothing);
}

} // namespace vexa::data
