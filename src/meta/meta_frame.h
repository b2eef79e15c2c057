// The frame every metadata command shares: the `config` argument that picks the catalogue
// service, key and language (MetaConfig), the `kind` argument (MetaKind), and the one error
// record (MetaError) that every failure of these commands becomes and that rejects the page's
// call as {code, message}. Pure types and readers; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/app_error.h"
#include "util/expected.h"

namespace vexa::commands {
struct Call;
}

namespace vexa::meta {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct MetaConfig {
    bool tmdb = false;
    bool cinemeta = false;
    std::optional<std::string> tmdb_key; // JSON null is none; "" is an empty key
    std::string language;
};

enum class MetaSource { Off, Tmdb, Cinemeta };

// TMDB wins over Cinemeta when both flags are set; neither means the features are off.
MetaSource meta_source(const MetaConfig& config);

enum class MetaKind { Movie, Series };

// "movie" or "series": tables, cache keys and JSON.
std::string_view kind_word(MetaKind kind);
// "movie" or "tv": TMDB paths and TMDB cache keys.
std::string_view tmdb_path_word(MetaKind kind);

struct MetaError {
    std::string code; // not_found, server, network, rate_limited, tmdb_auth, tmdb_no_key, db, internal
    std::string message;
    // rate_limited only: the wait the service asked for (its retry-after), when it named one.
    // Not part of the page's record.
    std::optional<std::chrono::seconds> retry_after;

    bool operator==(const MetaError&) const = default;
};

inline MetaError meta_error(std::string code, std::string message)
{
    return MetaError { std::move(code), std::move(message) };
}

// The sentences of the metadata errors; a status is the service's answer.
inline constexpr std::string_view NOT_ON_TMDB_TEXT = "Not found on TMDB";
inline constexpr std::string_view NOT_ON_CINEMETA_TEXT = "Not found on Cinemeta";
inline constexpr std::string_view TMDB_BUSY_TEXT = "TMDB is busy, try again in a moment";
inline constexpr std::string_view TMDB_KEY_REFUSED_TEXT = "TMDB did not accept the API key";
inline constexpr std::string_view NO_SUCH_MOVIE_TEXT = "No such movie";
inline constexpr std::string_view NO_SUCH_SERIES_TEXT = "No such series";
inline constexpr std::string_view NO_SUCH_TITLE_TEXT = "No such title";
// "TMDB returned error {status}", "Cinemeta returned error {status}".
std::string service_status_text(std::string_view service, std::uint16_t status);

// The failure of a TMDB request that had no credential to send: the user chose the built-in
// key and this copy of the program was built without one. Nothing reaches TMDB.
inline constexpr std::string_view NO_TMDB_KEY_CODE = "tmdb_no_key";
inline constexpr std::string_view NO_TMDB_KEY_TEXT
    = "This copy of Vexa Player has no TMDB key of its own. Choose \"Use my own key\" in the settings "
      "and enter your free TMDB key.";

// "tmdb_auth" (TMDB accepted none of the keys) or "tmdb_no_key": no TMDB request can succeed
// until the user gives another key.
bool is_tmdb_key_failure(const MetaError& error);

// Reads the `config` argument: an object whose keys (each optional, unknown ones ignored)
// are tmdb, cinemeta, tmdbKey and language, or an array of up to four values in that order.
// Fails with the reader's text: "duplicate field `tmdb`", "invalid length 5, ...", a type
// mismatch.
Result<MetaConfig, std::string> deserialize_meta_config(const Json& value);

// The same from JSON text, which is the only form in which a key given twice can still be
// seen (a parsed object keeps one of the two).
Result<MetaConfig, std::string> deserialize_meta_config_text(std::string_view json_text);

// Reads the `kind` argument: "movie", "series", or {"movie": null} / {"series": null}.
Result<MetaKind, std::string> read_meta_kind(const Json& value);

// The call's arguments by key, failing with the command surface's argument rejection. A
// sealed `tmdbKey` (a saved key) comes back opened; one that can't be opened on this device
// rejects with {code "tmdb_auth"} while TMDB is on, and is dropped otherwise.
Result<MetaConfig, Json> read_meta_config_arg(const commands::Call& call);
Result<MetaKind, Json> read_meta_kind_arg(const commands::Call& call);

// Code "db" with the store error's display text ("sqlite: {}", "io: {}" or the message).
MetaError meta_error_from_app_error(const data::AppError& error);

// The text of the "tmdb_auth" error of a saved key that can't be opened on this device.
std::string_view unreadable_tmdb_key_message();

// {code, message}, in that order: the rejection of the page's call.
Json serialize_meta_error(const MetaError& error);

} // namespace vexa::meta
