/*
 * Turns a stored user name and sealed password into the host and token a service call needs. A
 * session reads the account row, opens its sealed token and uses that while it is fresh; otherwise
 * it opens the password, signs in and writes the new token, host and quota back. Two locks split
 * the work: the session lock is taken first and spans the sign-in, while the account lock covers
 * just the re-read and write that follow it. Because the row may change during the sign-in, the
 * write-back compares it with the account read at the start. The JSON helpers treat service
 * replies leniently and the stored record strictly.
 */
#include "subtitles/os_account.h"

#include <chrono>
#include <limits>
#include <mutex>

#include "data/sealed_secret.h"
#include "data/secret_owners.h"
#include "data/settings_store.h"
#include "data/statement.h"
#include "diagnostics/known_secrets.h"
#include "util/base64.h"
#include "util/json_depth.h"
#include "util/white_space.h"

namespace vexa::subtitles {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Held for a whole session rule, renewal included: callers wait rather than sign in twice.
std::mutex s_session_lock;
// Held only while an account is read and written back, never across a network call.
std::mutex s_account_write_lock;

// A JSON integer that fits 64 signed bits; fractions and exponents are no count.
std::optional<std::int64_t> json_count(const nlohmann::json* value)
{
    if (value == nullptr)
        return std::nullopt;
    // The parser stores non-negative integers as unsigned, so this branch takes negative numbers
    // and values built from signed integers.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // The bound is checked before the cast: 9223372036854775807 passes, and one more gives
        // none instead of wrapping to a negative count.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// The pointer borrows from `object`, so the JSON value must outlive its use; null stands both for
// a missing key and for a value that is not an object.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> json_text(const nlohmann::json* value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

template <typename T> OrderedJson optional_json(const std::optional<T>& value)
{
    // Absent values are written as null rather than left out, which deserialize_os_user reads back
    // as absent.
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

void delete_account_row(const data::AppState& st)
{
    auto held = st.writer->lock();
    auto stmt = data::Statement::prepare(held, "DELETE FROM settings WHERE key=?1");
    // The secrets are released only once the delete has run; if any step before fails, the row may
    // still be stored and its secrets stay held.
    if (stmt && stmt->bind_all(ACCOUNT_SETTING) && stmt->execute())
        diagnostics::release_secrets(data::setting_secret_owner(ACCOUNT_SETTING));
}

// The same account as the one read earlier: same user name and the same sealed password,
// which a new sign-in always seals afresh.
bool same_account(const std::optional<Account>& stored, const Account& read)
{
    return stored && stored->username == read.username && stored->password == read.password;
}

// base64url without padding, as tokens carry their parts.
std::optional<std::string> decode_base64url(std::string_view text)
{
    std::string standard(text);
    for (char& c : standard) {
        // Maps the URL alphabet to the standard one. The standard "+" and "/" are refused, and so
        // is "=", so callers must strip padding first.
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
    }
    // Four characters carry three bytes, so a remainder of one cannot encode a whole byte. A
    // remainder of two gets two "=" below, a remainder of three gets one.
    if (standard.size() % 4 == 1)
        return std::nullopt;
    while (standard.size() % 4 != 0)
        standard.push_back('=');
    return util::decode_base64_strict(standard);
}

std::int64_t unix_now_s()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Lenient on purpose of use: a member of the wrong type, such as a level sent as a number, is left
// absent and the others are still read, so an odd quota does not fail a sign-in.
OsUser parse_os_user(const nlohmann::json& value)
{
    OsUser user;
    if (!value.is_object())
        return user;
    user.allowed_downloads = json_count(member(value, "allowed_downloads"));
    user.remaining_downloads = json_count(member(value, "remaining_downloads"));
    user.level = json_text(member(value, "level"));
    if (const auto* vip = member(value, "vip"); vip != nullptr && vip->is_boolean())
        user.vip = vip->get<bool>();
    user.reset_time_utc = json_text(member(value, "reset_time_utc"));
    return user;
}

OrderedJson serialize_os_user(const OsUser& user)
{
    OrderedJson out = OrderedJson::object();
    out["allowedDownloads"] = optional_json(user.allowed_downloads);
    out["remainingDownloads"] = optional_json(user.remaining_downloads);
    out["level"] = optional_json(user.level);
    out["vip"] = optional_json(user.vip);
    out["resetTimeUtc"] = optional_json(user.reset_time_utc);
    return out;
}

// Unlike parse_os_user, a member that is present with the wrong type makes the whole record
// unreadable; missing and null members are both accepted as absent.
std::optional<OsUser> deserialize_os_user(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    OsUser user;
    // Answers whether reading may go on: true for an absent member, false for one that is present
    // but not a count.
    const auto count = [&](std::string_view key, std::optional<std::int64_t>& field) {
        const auto* found = member(value, key);
        if (found == nullptr || found->is_null())
            return true;
        field = json_count(found);
        return field.has_value();
    };
    const auto text = [&](std::string_view key, std::optional<std::string>& field) {
        const auto* found = member(value, key);
        if (found == nullptr || found->is_null())
            return true;
        field = json_text(found);
        return field.has_value();
    };
    if (!count("allowedDownloads", user.allowed_downloads)
        || !count("remainingDownloads", user.remaining_downloads) || !text("level", user.level)
        || !text("resetTimeUtc", user.reset_time_utc))
        return std::nullopt;
    if (const auto* vip = member(value, "vip"); vip != nullptr && !vip->is_null()) {
        if (!vip->is_boolean())
            return std::nullopt;
        user.vip = vip->get<bool>();
    }
    return user;
}

std::string write_account_json(const Account& account)
{
    OrderedJson out = OrderedJson::object();
    out["username"] = account.username;
    out["password"] = account.password;
    out["token"] = optional_json(account.token);
    out["host"] = account.host;
    out["user"] = serialize_os_user(account.user);
    return out.dump();
}

std::optional<Account> read_account_json(std::string_view text)
{
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so ends in none at the next check.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    Account account;
    auto username = json_text(member(value, "username"));
    auto password = json_text(member(value, "password"));
    auto host = json_text(member(value, "host"));
    if (!username || !password || !host)
        return std::nullopt;
    account.username = std::move(*username);
    account.password = std::move(*password);
    account.host = std::move(*host);
    if (const auto* token = member(value, "token"); token != nullptr && !token->is_null()) {
        if (!token->is_string())
            return std::nullopt;
        account.token = token->get<std::string>();
    }
    // A missing user leaves the quota empty, but a null one is refused by deserialize_os_user and
    // makes the account unreadable; write_account_json writes an object here even when every field
    // is absent.
    if (const auto* user = member(value, "user"); user != nullptr) {
        auto read = deserialize_os_user(*user);
        if (!read)
            return std::nullopt;
        account.user = std::move(*read);
    }
    return account;
}

// A failed connection, a missing row and unreadable text all give none, so callers cannot tell a
// read failure from being signed out.
std::optional<Account> load_os_account(const data::AppState& st)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::nullopt;
    auto stored = data::load_setting(*read, ACCOUNT_SETTING);
    if (!stored || !*stored)
        return std::nullopt;
    return read_account_json(**stored);
}

namespace {

void hold_account_secret(std::string_view member, const std::string& text)
{
    // The owner includes the member's name, so the password and the token are held under separate
    // owners.
    diagnostics::hold_secrets(data::sealed_member_secret_owner(ACCOUNT_SETTING, member), { text });
}

} // namespace

std::optional<std::string> seal_account_secret(std::string_view text, std::string_view member)
{
    auto sealed = data::seal_secret(text);
    if (sealed)
        hold_account_secret(member, std::string(text));
    return sealed;
}

std::optional<std::string> open_account_secret(std::string_view sealed, std::string_view member)
{
    auto text = data::open_secret(sealed);
    if (text)
        hold_account_secret(member, *text);
    return text;
}

void store_os_account(const data::AppState& st, const std::optional<Account>& account)
{
    // This path returns before the writer lock is taken below, because delete_account_row takes
    // that same lock itself.
    if (!account) {
        delete_account_row(st);
        return;
    }
    const std::string text = write_account_json(*account);
    auto held = st.writer->lock();
    (void)data::store_setting(held, ACCOUNT_SETTING, text);
}

void update_os_account(
    const data::AppState& st, const std::function<bool(std::optional<Account>& stored)>& change)
{
    // The lock is not recursive and stays held while `change` runs, so `change` must not call
    // update_os_account again. store_os_account does not take it, so a direct call to that is not
    // ordered against this read and write.
    std::lock_guard lock(s_account_write_lock);
    std::optional<Account> stored = load_os_account(st);
    if (change(stored))
        store_os_account(st, stored);
}

std::optional<std::int64_t> token_expiry(std::string_view token)
{
    const auto first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    // Takes the part between the first two dots: "a.b.c" gives "b". Without a second dot the rest
    // of the text is taken.
    payload = payload.substr(0, payload.find('.'));
    // Tolerates padded tokens, since decode_base64url refuses "=".
    while (payload.ends_with('='))
        payload.remove_suffix(1);
    const auto bytes = decode_base64url(payload);
    if (!bytes)
        return std::nullopt;
    // The token comes from the service: read with the nesting bound of outside JSON.
    const auto claims = util::parse_outside_json(*bytes);
    if (!claims)
        return std::nullopt;
    const auto* exp = member(*claims, "exp");
    if (exp == nullptr)
        return std::nullopt;
    // An expiry beyond the signed range is clamped to the maximum and counts as far in the future;
    // json_count alone would answer none, and the token would never be fresh.
    if (exp->is_number_unsigned() && exp->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        return std::numeric_limits<std::int64_t>::max();
    return json_count(exp);
}

bool token_is_fresh(std::string_view token, std::int64_t now_unix_s)
{
    const auto expiry = token_expiry(token);
    // With now at 1000, an expiry of 1060 is not fresh and 1061 is. Comparing first keeps the
    // subtraction from overflowing on a hugely negative expiry. A token without a readable expiry
    // is not fresh, so it leads to a new sign-in.
    return expiry && *expiry > now_unix_s && *expiry - now_unix_s > 60;
}

Result<OsLoginResult, SubtitleError> os_login(
    const OsService& service, std::string_view username, const std::string& password)
{
    // Only the name is trimmed; white space in the password is sent as typed.
    const std::string name(util::trim_white_space(username));
    // The statuses set here matter beyond the message: opensubs_session forgets the account on 400
    // or 401, whether the service answered it or this function made it.
    if (name.empty() || password.empty())
        return std::unexpected(SubtitleError { std::string(LOGIN_REQUIRED_TEXT), 400 });
    if (name.find('@') != std::string::npos)
        return std::unexpected(SubtitleError { std::string(USERNAME_NOT_EMAIL_TEXT), 400 });
    const nlohmann::json reply = VEXA_TRY(os_request(service,
        OsRequest { .host = service.api_host,
            .method = OsMethod::Post,
            .path = "login",
            .body = nlohmann::json { { "username", name }, { "password", password } },
            .label = std::string(SIGN_IN_LABEL) }));
    const auto token = json_text(member(reply, "token"));
    if (!token || token->empty())
        return std::unexpected(SubtitleError { "OpenSubtitles did not return a session token.", 401 });
    OsLoginResult result;
    result.token = *token;
    const auto base_url = json_text(member(reply, "base_url"));
    // Later calls go to the host the reply names; a reply without a base_url string keeps the
    // default one.
    result.host = base_url ? normalize_base_url(*base_url, service.api_host) : service.api_host;
    if (const auto* user = member(reply, "user"))
        result.user = parse_os_user(*user);
    return result;
}

OsSession opensubs_session(const data::AppState& st, const OsService& service)
{
    return opensubs_session(st, service, unix_now_s());
}

OsSession opensubs_session(const data::AppState& st, const OsService& service, std::int64_t now_unix_s)
{
    // The fallback for every failure below: the default host without a token, so the caller can
    // still attempt its call.
    const OsSession guest { service.api_host, std::nullopt };
    if (!service.configured())
        return guest;
    // Taken before the account is read, so a caller that waited out another's renewal finds the
    // token just stored and need not sign in again.
    std::lock_guard session(s_session_lock);
    const auto account = load_os_account(st);
    if (!account)
        return guest;
    if (account->token) {
        // A token that cannot be opened is treated like a stale one and falls through to the
        // renewal.
        if (auto token = open_account_secret(*account->token, "token");
            token && token_is_fresh(*token, now_unix_s))
            return { account->host, std::move(*token) };
    }
    // Forgets the account read above, unless it was signed out or replaced meanwhile.
    const auto forget = [&] {
        update_os_account(st, [&](std::optional<Account>& stored) {
            if (!same_account(stored, *account))
                return false;
            stored.reset();
            return true;
        });
    };
    // A password that cannot be opened cannot renew anything, so the account is forgotten and the
    // user has to sign in again.
    const auto password = open_account_secret(account->password, "password");
    if (!password) {
        forget();
        return guest;
    }
    auto renewed = os_login(service, account->username, *password);
    if (!renewed) {
        // Only refused credentials forget the account. Other failures, such as a transport failure
        // with status 0, keep it, and the next call tries again.
        if (renewed.error().status == 400 || renewed.error().status == 401)
            forget();
        return guest;
    }
    bool kept = false;
    update_os_account(st, [&](std::optional<Account>& stored) {
        if (!same_account(stored, *account))
            return false;
        // Sealing waits until the account is known to be unchanged, because it also records the
        // clear token as held. If sealing fails the stored token becomes absent: this call still
        // uses the new one, and the next signs in again.
        stored->token = seal_account_secret(renewed->token, "token");
        stored->host = renewed->host;
        stored->user = renewed->user;
        kept = true;
        return true;
    });
    // An account signed out during the renewal stays signed out, and its new token unused.
    if (!kept)
        return guest;
    return { renewed->host, std::move(renewed->token) };
}

// Reads just the stored record, without the session lock or a network call, so it does not wait
// for a renewal and the quota is the one last saved.
OsStatus os_status(const data::AppState& st, const OsService& service)
{
    OsStatus status;
    status.configured = service.configured();
    if (auto account = load_os_account(st)) {
        status.username = std::move(account->username);
        status.user = std::move(account->user);
    }
    return status;
}

OrderedJson serialize_os_status(const OsStatus& status)
{
    OrderedJson out = OrderedJson::object();
    out["configured"] = status.configured;
    out["username"] = optional_json(status.username);
    out["user"] = status.user ? serialize_os_user(*status.user) : OrderedJson(nullptr);
    return out;
}

} // namespace vexa::subtitles
