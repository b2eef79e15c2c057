// The PIN that locks a playlist: the panel's PIN request for panel playlists, and the local
// copy every playlist keeps as a salted password hash (argon2id, in the PHC string form, e.g.
// "$argon2id$v=19$m=65536,t=2,p=1$salt$hash"). Hashing is slow on purpose: call these from the
// blocking pool, never with a lock held. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "account/device_identity.h"
#include "util/expected.h"

namespace vexa::account {

struct AccountState;

// The playlist preference that holds the local copy, as a JSON string.
inline constexpr std::string_view PIN_PREF_KEY = "pin";
// Set (to true) on a panel playlist whose PIN was set on this device while it was local: the
// upload sent no PIN, so the panel knows none, and the local copy decides until the PIN is
// next set here (which goes to the panel) or the panel holds a PIN of its own.
inline constexpr std::string_view LOCAL_PIN_PREF_KEY = "pin_local";

enum class PinAction { Set, Verify };

// POST /api/device/{mac}/playlist/pin?key=… with {"action", "current_pin", "pin",
// "playlist_id"}; the answer's value as it came (null for an empty body).
[[nodiscard]] Result<nlohmann::json, PanelError> panel_playlist_pin(const AccountState& state,
    const DeviceIdentity& identity, PinAction action, std::string_view remote_id, std::string_view pin,
    const std::optional<std::string>& current_pin);

// The stored preference's text when it is a JSON string; nothing otherwise.
std::optional<std::string> parse_stored_pin(const std::optional<std::string>& stored);

// A fresh salted hash of the PIN (the empty PIN included); fails only when the system cannot
// give the memory the hash needs.
[[nodiscard]] Result<std::string, std::string> hash_pin(std::string_view pin);

// Whether the entered PIN is the stored one: an argon2 hash string is checked by hashing with
// its own parameters and salt; any other stored text (an older plain copy) is compared byte for
// byte in constant time. Nothing stored never matches.
bool pin_matches(const std::optional<std::string>& stored, std::string_view entered);

} // namespace vexa::account
