// What in an address is a credential by its name or its form, for the core's learning of the
// secrets an address carries: the same list of keys and the same form of token that the
// redaction rules mask (credential_key_patterns.h), so that what the rules mask the core also
// knows. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::diagnostics {

// Where a key stands: after "?" or "&" (a query's pair, or a fragment's after its first), or
// elsewhere (a fragment's first pair, after ";").
enum class KeyPlace { Query, Other };

// Whether a query or fragment key (percent-decoded) names a credential, in any case: the
// rules' key words ("password", "token", the keys of signed addresses), our own compounds, any
// key that ends in a credential word ("auth_token", "sessionToken"), and in a query "md5".
bool is_credential_key(std::string_view key, KeyPlace place = KeyPlace::Query);

// The JSON web tokens of a text, each whole, left to right: "eyJ", at least four characters of
// the URL-safe base64 alphabet, ".", at least four more, ".", and any number of them, as the
// redaction rule for them reads one.
std::vector<std::string_view> json_web_tokens(std::string_view text);

// The credentials an address certainly carries, by its parts: its user part (whole, and user
// and password each on its own), credential query values (and those of an address passed
// inside its query), and the user and password of a panel's stream path. For a store that
// holds them.
std::vector<std::string> address_secrets(std::string_view address);

// Adds, as seen, the credentials an address certainly carries (see address_secrets).
void remember_address_secrets(std::string_view address);

} // namespace vexa::diagnostics
