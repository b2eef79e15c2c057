// The user's own TMDB key lives in the page's settings object ("app", member `tmdbKey`) only
// in sealed form: "sealed:" followed by the sealed text of sealed_secret.h. The settings
// writer seals a key the page sends in the clear; the metadata commands open it again before
// they build TMDB credentials. The key is never logged. Any thread; the first seal or open
// blocks on the secret key store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::data {

inline constexpr std::string_view SEALED_KEY_PREFIX = "sealed:";
inline constexpr std::string_view APP_SETTINGS_KEY = "app";
inline constexpr std::string_view TMDB_KEY_MEMBER = "tmdbKey";

bool is_sealed_key(std::string_view text);

// The settings object with a clear, non-empty `tmdbKey` replaced by its sealed form; other
// values, and a key already sealed, stay as they are. Fails with a user-facing text, and
// changes nothing, when the key can't be sealed on this device.
Result<void, std::string> seal_tmdb_key_member(nlohmann::json& app_settings);
inline constexpr std::string_view TMDB_KEY_NOT_SEALED_TEXT
    = "The TMDB key can't be stored safely on this device, so the settings were not saved.";

// The key of a sealed text; a clear text is the key as it stands (one the user just typed).
// Nothing when a sealed text can't be opened here (another device's, or a lost secret key).
std::optional<std::string> open_tmdb_key(std::string_view text);

} // namespace vexa::data
