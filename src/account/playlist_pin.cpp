/*
 * Builds the panel's PIN request and looks after the local copy of a PIN. The two sides do not
 * call each other: panel_playlist_pin sends the PIN as entered and hands back the panel's answer
 * unread, while hash_pin makes the text to keep, parse_stored_pin unwraps it from its JSON string
 * and pin_matches checks an entry against it. Whatever hashes goes through sodium_ready first.
 */
#include "account/playlist_pin.h"

#include <sodium.h>

#include "account/account_error.h"
#include "account/panel_client.h"

namespace vexa::account {
namespace {

// Every hash we write starts with one of these; libsodium verifies both argon2 variants.
constexpr std::string_view ARGON2_PREFIXES[] = { "$argon2id$", "$argon2i$" };

bool sodium_ready()
{
    // The static runs sodium_init once, even when several threads arrive together. It answers 1
    // when the library was already initialised, so only a negative value is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool is_argon2_string(std::string_view stored)
{
    for (std::string_view prefix : ARGON2_PREFIXES) {
        if (stored.starts_with(prefix))
            return true;
    }
    return false;
}

} // namespace

Result<nlohmann::json, PanelError> panel_playlist_pin(const AccountState& state,
    const DeviceIdentity& identity, PinAction action, std::string_view remote_id, std::string_view pin,
    const std::optional<std::string>& current_pin)
{
    PanelRequest request
        = panel_request("POST", "/api/device/" + panel_path_segment(identity.mac) + "/playlist/pin");
    with_query_pair(request, "key", identity.key);
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["action"] = action == PinAction::Set ? "set" : "verify";
    // A verify sends null even when the caller passed a current PIN.
    body["current_pin"] = action == PinAction::Set && current_pin ? nlohmann::ordered_json(*current_pin)
                                                                  : nlohmann::ordered_json(nullptr);
    body["pin"] = pin;
    body["playlist_id"] = remote_id;
    with_json_body(request, body);
    return panel_send(state, request);
}

std::optional<std::string> parse_stored_pin(const std::optional<std::string>& stored)
{
    if (!stored)
        return std::nullopt;
    // Malformed text comes back discarded instead of throwing. "1234" with its quotes gives 1234;
    // without them it is a number and gives nothing.
    const auto value = nlohmann::json::parse(*stored, nullptr, false);
    if (value.is_discarded() || !value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

Result<std::string, std::string> hash_pin(std::string_view pin)
{
    if (!sodium_ready())
        return std::unexpected(std::string(PIN_NOT_PROTECTED_TEXT));
    char out[crypto_pwhash_STRBYTES];
    // The interactive limits: a PIN has few digits, so each guess must stay expensive.
    if (crypto_pwhash_str_alg(out, pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return std::unexpected(std::string(PIN_NOT_PROTECTED_TEXT));
    return std::string(out);
}

bool pin_matches(const std::optional<std::string>& stored, std::string_view entered)
{
    if (!stored)
        return false;
    if (is_argon2_string(*stored)) {
        // crypto_pwhash_STRBYTES counts the closing zero, so a real hash string is always shorter.
        if (!sodium_ready() || stored->size() >= crypto_pwhash_STRBYTES)
            return false;
        return crypto_pwhash_str_verify(stored->c_str(), entered.data(), entered.size()) == 0;
    }
    // An older copy kept the PIN itself. The length may show; the digits do not.
    if (stored->size() != entered.size())
        return false;
    return stored->empty() || sodium_memcmp(stored->data(), entered.data(), entered.size()) == 0;
}

} // namespace vexa::account
