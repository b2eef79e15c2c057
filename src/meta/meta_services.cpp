/*
 * Builds the service configuration by laying stored settings over the defaults in MetaServices.
 * All five settings are read through one connection, and one that yields no usable text leaves its
 * field alone without affecting the others.
 */
#include "meta/meta_services.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "data/settings_store.h"
#include "util/white_space.h"

namespace vexa::meta {
namespace {

void apply_setting(data::Connection& db, std::string_view key, std::string& field)
{
    auto stored = data::load_setting(db, key);
    if (!stored || !*stored)
        return;
    // With exceptions off, malformed text parses to a discarded value, which is not a string and
    // so leaves the field as it was.
    auto value = nlohmann::json::parse(**stored, nullptr, false);
    if (!value.is_string())
        return;
    const auto text = util::trim_white_space(value.get_ref<const std::string&>());
    // Checked after trimming, so a stored "  " keeps the default.
    if (!text.empty())
        field = std::string(text);
}

} // namespace

MetaServices load_meta_services(const data::AppState& st)
{
    MetaServices services;
    auto read = data::open_read_connection(st);
    if (!read)
        return services;
    apply_setting(*read, TMDB_API_ORIGIN_SETTING, services.tmdb_api_origin);
    apply_setting(*read, TMDB_IMAGE_ORIGIN_SETTING, services.tmdb_image_origin);
    apply_setting(*read, CINEMETA_ORIGIN_SETTING, services.cinemeta_origin);
    apply_setting(*read, DEFAULT_TMDB_TOKEN_SETTING, services.default_tmdb_token);
    apply_setting(*read, DEFAULT_TMDB_API_KEY_SETTING, services.default_tmdb_api_key);
    return services;
}

} // namespace vexa::meta
