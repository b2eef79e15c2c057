#include "data/tmdb_key_seal.h"

#include "data/sealed_secret.h"

namespace vexa::data {

bool is_sealed_key(std::string_view text)
{
    return text.starts_with(SEALED_KEY_PREFIX);
}

Result<void, std::string> seal_tmdb_key_member(nlohmann::json& app_settings)
{
    if (!app_settings.is_object())
        return {};
    const auto found = app_settings.find(TMDB_KEY_MEMBER);
    if (found == app_settings.end() || !found->is_string())
        return {};
    const auto& key = found->get_ref<const std::string&>();
    if (key.empty() || is_sealed_key(key))
        return {};
    auto sealed = seal_secret(key);
    if (!sealed)
        return std::unexpected(
            std::string("The TMDB key can't be stored safely on this device, so the settings were not saved."));
    *found = std::string(SEALED_KEY_PREFIX) + *sealed;
    return {};
}

std::optional<std::string> open_tmdb_key(std::string_view text)
{
    if (!is_sealed_key(text))
        return std::string(text);
    return open_secret(text.substr(SEALED_KEY_PREFIX.size()));
}

} // namespace vexa::data
