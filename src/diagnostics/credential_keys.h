// What is a credential: the names whose values are credentials, judged in any spelling, and
// the core's learning of the credentials an address or a header line carries, which is what
// the redaction rules mask in it (redact.h), so that what the rules mask the core also knows.
// Any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::diagnostics {

// Where a name stands, which decides the names that hold a credential.
enum class KeyPlace {
    // A query's key, after "?" or "&" (or either percent-encoded).
    Query,
    // A key after ";" or "#".
    Other,
    // A key at the very start of a text ("password=…" of a settings line): the credential
    // words alone, not the names that only end in one, since a text may start with prose.
    TextStart,
    // The name of a JSON object's field.
    JsonField,
    // A header's name, before its ":".
    Header,
    // A cookie's name in a "Cookie" or "Set-Cookie" header.
    Cookie,
};

// The longest name judged; a longer one names no credential.
inline constexpr std::size_t MAX_CREDENTIAL_KEY_BYTES = 128;

// Whether the name, where it stands, holds a credential. It is judged as it reads once
// percent-decoded, in lower case and with every other ASCII character than a letter or a digit
// taken out, so that "auth_token", "authToken", "AUTHTOKEN", "auth%5Ftoken" and "%61uth-token"
// are one name: the credential words ("password", "token", the keys of signed addresses, our
// own "device_key" …), any name that ends in one of the credential endings ("sessiontoken",
// "x-api-key", "adminpassword"), and in a query "md5". A JSON field, a header and a cookie
// each have their own list (see credential_keys.cpp).
bool is_credential_key(std::string_view key, KeyPlace place = KeyPlace::Query);

// The endings of the names of headers whose whole value is a credential ("X-Auth-Token" ends
// in "token"), as is_credential_key reads a header's name: for the rules' look for such names.
std::span<const std::string_view> credential_header_endings();

// The JSON web tokens of a text, each whole, left to right: "eyJ", at least four characters of
// the URL-safe base64 alphabet, ".", at least four more, ".", and any number of them, as the
// redaction rule for them reads one.
std::vector<std::string_view> json_web_tokens(std::string_view text);

// The credentials an address carries: whatever the redaction rules mask in it by a credential
// key or form (its user part whole and user and password apart, credential query, fragment
// and path-parameter values, a panel's stream path, JSON web tokens, credential fields of JSON
// in its query), and the same of an address passed inside one of its query values, encoded
// once or more times over. What the rules mask only by its shape (the short "/{a}/{b}/{id}.ts"
// form) is not taken. Each once, as written in the address, in no particular order; nothing
// for a text without "://". For a store that holds them.
std::vector<std::string> address_secrets(std::string_view address);

// Adds, as seen, the credentials an address carries (see address_secrets).
void remember_address_secrets(std::string_view address);

// The credentials a header line carries ("Name: value"): what the redaction rules mask in it,
// the credentials of an authorization header of any scheme, a token header's value, a session
// cookie's value. Each once, in no particular order.
std::vector<std::string> header_secrets(std::string_view line);

// Adds, as seen, the credentials a header line carries (see header_secrets).
void remember_header_secrets(std::string_view line);

} // namespace vexa::diagnostics
