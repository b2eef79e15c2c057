/*
 * Reads the arguments that metadata commands share and builds their error record. A config
 * argument is taken as raw JSON, read field by field into MetaConfig, and then has a sealed key
 * opened, so read_meta_config_arg hands on an opened key, an unsealed one as given, or none. The
 * inner readers fail with bare text, which the two argument readers wrap with the call and
 * argument names.
 */
#include "meta/meta_frame.h"

#include <array>

#include <fmt/format.h>

#include "commands/args.h"
#include "data/tmdb_key_seal.h"
#include "util/json_read.h"
#include "util/json_repeated_fields.h"

namespace vexa::meta {
namespace {

// The position is both the index in the array form and the case number in read_config_field, so
// reordering these names means reordering the cases too.
constexpr std::array<std::string_view, 4> CONFIG_FIELDS = { "tmdb", "cinemeta", "tmdbKey", "language" };

Result<void, std::string> read_config_field(MetaConfig& config, std::size_t index, const Json& value)
{
    switch (index) {
    case 0:
        config.tmdb = VEXA_TRY(util::read_json<bool>(value));
        return {};
    case 1:
        config.cinemeta = VEXA_TRY(util::read_json<bool>(value));
        return {};
    case 2:
        config.tmdb_key = VEXA_TRY(util::read_json<std::optional<std::string>>(value));
        return {};
    default:
        config.language = VEXA_TRY(util::read_json<std::string>(value));
        return {};
    }
}

constexpr util::EnumName<MetaKind> KIND_NAMES[]
    = { { "movie", MetaKind::Movie }, { "series", MetaKind::Series } };

} // namespace

MetaSource meta_source(const MetaConfig& config)
{
    if (config.tmdb)
        return MetaSource::Tmdb;
    return config.cinemeta ? MetaSource::Cinemeta : MetaSource::Off;
}

std::string_view kind_word(MetaKind kind)
{
    // Anything but Movie reads as series, so a new MetaKind needs a branch here and in
    // tmdb_path_word.
    return kind == MetaKind::Movie ? "movie" : "series";
}

std::string_view tmdb_path_word(MetaKind kind)
{
    return kind == MetaKind::Movie ? "movie" : "tv";
}

Result<MetaConfig, std::string> deserialize_meta_config(const Json& value)
{
    MetaConfig config;
    if (value.is_array()) {
        // Checked before the loop because index 4 would fall into the default case and overwrite
        // language. Shorter arrays pass: [true, false] sets both flags and leaves no key and an
        // empty language.
        if (value.size() > CONFIG_FIELDS.size())
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            VEXA_TRY_VOID(read_config_field(config, i, value[i]));
        return config;
    }
    if (!value.is_object())
        return std::unexpected(util::invalid_type(value, "struct MetaConfig"));
    // Walking the known names skips unknown keys, and with several bad fields the error is for the
    // first in CONFIG_FIELDS order.
    for (std::size_t i = 0; i < CONFIG_FIELDS.size(); ++i) {
        if (auto it = value.find(CONFIG_FIELDS[i]); it != value.end())
            VEXA_TRY_VOID(read_config_field(config, i, *it));
    }
    return config;
}

Result<MetaConfig, std::string> deserialize_meta_config_text(std::string_view json_text)
{
    return deserialize_meta_config(VEXA_TRY(util::parse_refusing_repeated_fields(json_text, CONFIG_FIELDS)));
}

Result<MetaKind, std::string> read_meta_kind(const Json& value)
{
    return util::read_enum_or_unit_map<MetaKind>(value, KIND_NAMES);
}

Result<MetaConfig, Json> read_meta_config_arg(const commands::Call& call)
{
    const auto raw = VEXA_TRY(commands::read_arg<Json>(call, "config"));
    auto config = deserialize_meta_config(raw);
    if (!config)
        return std::unexpected(commands::invalid_args(call.name, "config", config.error()));
    // A saved key reaches the core sealed: opened here, before any credentials are built.
    if (config->tmdb_key && data::is_sealed_key(*config->tmdb_key)) {
        // A key that can't be opened becomes no key. With TMDB on the call must stop here, since
        // an absent key would otherwise select the default credentials.
        config->tmdb_key = data::open_tmdb_key(*config->tmdb_key);
        if (!config->tmdb_key && config->tmdb)
            return std::unexpected(serialize_meta_error(meta_error("tmdb_auth", std::string(unreadable_tmdb_key_message()))));
    }
    return std::move(*config);
}

Result<MetaKind, Json> read_meta_kind_arg(const commands::Call& call)
{
    const auto raw = VEXA_TRY(commands::read_arg<Json>(call, "kind"));
    auto kind = read_meta_kind(raw);
    if (!kind)
        return std::unexpected(commands::invalid_args(call.name, "kind", kind.error()));
    return *kind;
}

MetaError meta_error_from_app_error(const data::AppError& error)
{
    return meta_error("db", data::app_error_text(error));
}

std::string service_status_text(std::string_view service, std::uint16_t status)
{
    return fmt::format("{} returned error {}", service, status);
}

std::string_view unreadable_tmdb_key_message()
{
    return "The saved TMDB key can't be read on this device. Enter your TMDB key again in the settings.";
}

bool is_tmdb_key_failure(const MetaError& error)
{
    return error.code == "tmdb_auth" || error.code == NO_TMDB_KEY_CODE;
}

Json serialize_meta_error(const MetaError& error)
{
    // Json sorts its keys by name, which is what puts code before message. retry_after is left
    // out.
    return Json { { "code", error.code }, { "message", error.message } };
}

} // namespace vexa::meta
