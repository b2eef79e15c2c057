// The user's account on the subtitle service: the stored record (user name, sealed password
// and token, the account's API host, its last known quota) under the settings key
// "opensubtitles.account", the sign-in, the session rule that gives every call a host and,
// when it can, a fresh token (renewing it by signing in again), and the status record that
// every account command answers. Blocking: call from the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/app_state.h"
#include "subtitles/opensubtitles_client.h"
#include "subtitles/subtitles_error.h"
#include "util/expected.h"

namespace vexa::subtitles {

inline constexpr std::string_view ACCOUNT_SETTING = "opensubtitles.account";

// The account's quota; every field may be absent.
struct OsUser {
    std::optional<std::int64_t> allowed_downloads;
    std::optional<std::int64_t> remaining_downloads;
    std::optional<std::string> level;
    std::optional<bool> vip;
    std::optional<std::string> reset_time_utc;

    bool operator==(const OsUser&) const = default;
};

struct Account {
    std::string username; // trimmed
    std::string password; // sealed
    std::optional<std::string> token; // sealed; absent when sealing failed
    std::string host;
    OsUser user;

    bool operator==(const Account&) const = default;
};

struct OsLoginResult {
    std::string token;
    std::string host;
    OsUser user;
};

struct OsSession {
    std::string host;
    std::optional<std::string> token; // in the clear, for this call only
};

struct OsStatus {
    bool configured = false;
    std::optional<std::string> username;
    std::optional<OsUser> user;
};

// The service form: snake_case keys; counts only as JSON integers.
OsUser parse_os_user(const nlohmann::json& value);
// The stored form: the five camelCase keys in order, absent values null.
nlohmann::ordered_json serialize_os_user(const OsUser& user);
std::optional<OsUser> deserialize_os_user(const nlohmann::json& value);

// The compact stored text of an account, and its reader (none for anything unreadable).
std::string write_account_json(const Account& account);
std::optional<Account> read_account_json(std::string_view text);

std::optional<Account> load_os_account(const data::AppState& st);

// The account's sealed members ("password", "token") sealed and opened: the text in the clear
// is known (known_secrets.h) for as long as the account is stored. None when sealing or
// opening fails.
std::optional<std::string> seal_account_secret(std::string_view text, std::string_view member);
std::optional<std::string> open_account_secret(std::string_view sealed, std::string_view member);

// Writes the account, or with none forgets it. Failures are dropped.
void store_os_account(const data::AppState& st, const std::optional<Account>& account);

// Changes the stored account under a short lock of its own: `change` gets what is stored now
// and answers whether to write it back (none forgets it). Writers that decide after a network
// call use this, so that what they read before it cannot bring back an account that was
// signed out or replaced meanwhile.
void update_os_account(
    const data::AppState& st, const std::function<bool(std::optional<Account>& stored)>& change);

// The expiry (Unix seconds) a JSON Web Token carries, read without checking its signature.
std::optional<std::int64_t> token_expiry(std::string_view token);
// Whether a token's expiry lies more than 60 s after `now_unix_s`.
bool token_is_fresh(std::string_view token, std::int64_t now_unix_s);

// Signs in on the default API host; nothing is sent for an empty field or an e-mail address.
Result<OsLoginResult, SubtitleError> os_login(
    const OsService& service, std::string_view username, const std::string& password);

// The host and token for the next call, renewing the token under the process-wide session
// lock when it is due; forgets an account whose credentials the service refuses. Never fails.
OsSession opensubs_session(const data::AppState& st, const OsService& service);
OsSession opensubs_session(const data::AppState& st, const OsService& service, std::int64_t now_unix_s);

OsStatus os_status(const data::AppState& st, const OsService& service);
// {configured, username, user}.
nlohmann::ordered_json serialize_os_status(const OsStatus& status);

} // namespace vexa::subtitles
