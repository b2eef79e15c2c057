// The client of the Xtream-codes player API: the access of one account, the player_api
// addresses, the login and its account and server records, the account check, the generic
// action request and the lenient readers of provider values. Every request blocks its thread
// for one HTTP exchange on build_http_client(); call it from a load thread or the blocking
// pool. Nothing here keeps state between calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::xtream {

// The access of one Xtream playlist. `server` carries its scheme, has no trailing slash and
// is used verbatim as the prefix of every address.
struct XtreamCreds {
    std::string server;
    std::string username;
    std::string password;
};

// The failure of any Xtream request; xtream_error_text gives what users see.
struct XtreamError {
    enum class Kind {
        Message, // `text` is a network, HTTP or other message
        Refused, // `text` says why the provider no longer serves the account
        Unexpected, // the reply is not the JSON expected
        Cancelled,
    };
    Kind kind = Kind::Message;
    std::string text;

    static XtreamError message(std::string text) { return { Kind::Message, std::move(text) }; }
};

std::string xtream_error_text(const XtreamError& error);

inline constexpr std::string_view UNEXPECTED_RESPONSE_TEXT = "Unexpected response from the server";
inline constexpr std::string_view AUTH_FAILED_TEXT
    = "Authentication failed. Check the server URL, username and password.";

// The provider's account record. The scalar fields are read leniently.
struct UserInfo {
    std::optional<std::string> username;
    std::optional<std::string> status;
    std::optional<std::string> exp_date; // Unix seconds, in the provider's own text
    std::optional<std::string> is_trial;
    std::optional<std::string> active_cons;
    std::optional<std::string> max_connections;
    std::vector<std::string> allowed_output_formats;
    // The panel's own verdict on the login ("auth": 1 or 0); not part of the stored form.
    std::optional<std::int64_t> auth;
};

struct ServerInfo {
    std::optional<std::string> url;
    std::optional<std::string> port;
    std::optional<std::string> https_port;
    std::optional<std::string> server_protocol;
    std::optional<std::string> timezone;
    std::int64_t timestamp_now = 0;
};

struct AuthResponse {
    std::optional<UserInfo> user_info;
    std::optional<ServerInfo> server_info;
};

// Provider values as text: null → none, booleans "true"/"false", numbers as a JSON writer
// prints them, strings trimmed (none when empty or "null"), arrays and objects compact.
std::optional<std::string> lenient_string_field(const nlohmann::json* value);
// Provider values as an integer: null → 0, booleans 1/0, numbers truncated and clamped,
// strings as integers or else as floating-point numbers, anything else 0.
std::int64_t lenient_int_field(const nlohmann::json* value);

// Detail-reply fields: like the lenient readers, but booleans, arrays and objects give none
// and text with a fraction is no integer.
std::optional<std::string> reply_text_field(const nlohmann::json* value);
std::optional<std::int64_t> reply_int_field(const nlohmann::json* value);

// The member of an object, or null when the value is no object or has no such member.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);

// The shortest text that reads back as the same double, as a JSON writer prints it (7.5,
// 100.0, 1e20).
std::string json_double_text(double value);

// A signed decimal integer: an optional sign and digits only, in range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

// Readers of the records from an object (by key) or an array (by position); the text of the
// failure is for logs only.
[[nodiscard]] Result<UserInfo, std::string> read_user_info(const nlohmann::json& value);
[[nodiscard]] Result<std::optional<ServerInfo>, std::string> read_server_info(const nlohmann::json& value);

// The stored and answered forms: compact objects, keys in declaration order, absent as null.
std::string write_user_info_json(const UserInfo& info);
std::string write_server_info_json(const ServerInfo& info);

// "{server}/player_api.php?username={u}&password={p}" with user and password percent-encoded;
// with an action "&action={action}{extra}" follows, both unchanged.
std::string xtream_api_url(
    const XtreamCreds& creds, std::optional<std::string_view> action, std::string_view extra);

// The provider's guide, "{server}/xmltv.php?username={u}&password={p}", with user and password
// percent-encoded: an "&", "#" or space in a password would otherwise cut it short.
std::string xtream_guide_url(const XtreamCreds& creds);

// "{server}/{kind}/{u}/{p}/", the start of a stream, episode or catch-up address, with user and
// password percent-encoded as path segments ("/" inside them would add a segment).
std::string xtream_path_prefix(const XtreamCreds& creds, std::string_view kind);

// The login request and its reply. The absence of both records is left to the caller.
[[nodiscard]] Result<AuthResponse, XtreamError> xtream_authenticate(const XtreamCreds& creds);

// Whether a login reply is a refusal of the credentials: neither record, or an account
// record whose "auth" is 0 (what panels answer for a wrong user name or password).
bool login_rejected(const AuthResponse& reply);

// Nothing when the provider still serves the account, else a Refused error with the reason.
// `now_ms` is the wall clock in Unix milliseconds (tests pass their own).
[[nodiscard]] Result<void, XtreamError> check_account_status(const UserInfo& info, std::int64_t now_ms);
[[nodiscard]] Result<void, XtreamError> check_account_status(const UserInfo& info);

std::string subscription_expired_message(const std::optional<std::string>& exp_date);

// The wall clock in Unix milliseconds, 0 before 1970.
std::int64_t unix_now_ms();

// The largest decoded answers read whole: the login's account records are a few hundred
// bytes, and categories, details and programme listings stay well under a few megabytes even
// for the largest panels. A longer answer fails with net::answer_too_large_text rather than
// being held (the catalogue lists are streamed and have their own cap).
inline constexpr std::size_t XTREAM_LOGIN_MAX_BYTES = 1024 * 1024;
inline constexpr std::size_t XTREAM_REPLY_MAX_BYTES = 16 * 1024 * 1024;

// A GET of an Xtream address parsed as JSON, its failures as XtreamError.
[[nodiscard]] Result<nlohmann::json, XtreamError> fetch_xtream_json(
    std::string_view url, std::size_t max_bytes = XTREAM_REPLY_MAX_BYTES);

// The generic action request: the reply as JSON, or its failure. A reply that carries only
// an account record ("user_info" but none of "info", "episodes", "movie_data",
// "epg_listings") gives that account's refusal when the account check refuses it.
[[nodiscard]] Result<nlohmann::json, XtreamError> xtream_api_get(
    const XtreamCreds& creds, std::string_view action, std::string_view extra);

} // namespace vexa::xtream
