/*
 * Seals the TMDB key inside the settings object before it is stored and opens it again for use.
 * The prefix alone tells a sealed key from a clear one. Along the way the clear key is registered
 * with the diagnostics secrets under one owner, and released once the member is missing, empty or
 * not a string.
 */
#include "data/tmdb_key_seal.h"

#include "data/sealed_secret.h"
#include "data/secret_owners.h"
#include "diagnostics/known_secrets.h"

namespace vexa::data {
namespace {

// The key in the clear is known for as long as the settings hold it sealed.
void hold_tmdb_key(const std::string& key)
{
    diagnostics::hold_secrets(sealed_member_secret_owner(APP_SETTINGS_KEY, TMDB_KEY_MEMBER), { key });
}

} // namespace

bool is_sealed_key(std::string_view text)
{
    return text.starts_with(SEALED_KEY_PREFIX);
}

Result<void, std::string> seal_tmdb_key_member(nlohmann::json& app_settings)
{
    if (!app_settings.is_object())
        return {};
    const auto found = app_settings.find(TMDB_KEY_MEMBER);
    if (found == app_settings.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        // The settings no longer hold a key.
        diagnostics::release_secrets(sealed_member_secret_owner(APP_SETTINGS_KEY, TMDB_KEY_MEMBER));
        return {};
    }
    const auto& key = found->get_ref<const std::string&>();
    if (is_sealed_key(key))
        return {};
    auto sealed = seal_secret(key);
    if (!sealed)
        return std::unexpected(std::string(TMDB_KEY_NOT_SEALED_TEXT));
    // `key` refers to the string inside the settings, so the clear text must be handed over before
    // the next line overwrites it. Sealing has succeeded by now, so a failure leaves both settings
    // and registration untouched.
    hold_tmdb_key(key);
    *found = std::string(SEALED_KEY_PREFIX) + *sealed;
    return {};
}

std::optional<std::string> open_tmdb_key(std::string_view text)
{
    if (!is_sealed_key(text))
        return std::string(text);
    auto key = open_secret(text.substr(SEALED_KEY_PREFIX.size()));
    if (key)
        hold_tmdb_key(*key);
    return key;
}

} // namespace vexa::data
