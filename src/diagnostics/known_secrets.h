// The secrets the core itself holds: stored panel user names and passwords, the credentials in
// each address it stores, loads or fetches, and the keys, tokens and PINs of its settings and
// the device account. Every text that leaves the core (log lines, events, property answers,
// crash reports) is masked for them before the redaction rules run, which guess at secrets from
// the shape of a text and so miss the spellings nobody foresaw. Kept in memory only, bounded:
// the secrets told least recently are forgotten first, and each is told again where it is read.
// Any thread, also a panicking one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::diagnostics {

// Shorter values are left to the rules: masking every "7" or "42" of a text for a short PIN
// would cost prose its numbers.
inline constexpr std::size_t MIN_KNOWN_SECRET_CHARS = 4;
// Where a secret was learnt. Those of the stores (a playlist's login, a setting's key) are kept
// apart from those only seen in the addresses the core loads and fetches, so that a flood of
// signed picture addresses never pushes a stored password out.
enum class SecretOrigin { Stored, Seen };

// The most secrets kept of each origin, and the longest one taken (a longer value is no
// password).
inline constexpr std::size_t MAX_KNOWN_SECRETS = 1024;
inline constexpr std::size_t MAX_KNOWN_SECRET_BYTES = 4096;

// Adds a secret (as it is stored or sent: raw or percent-encoded), or marks it as told again.
void remember_secret(std::string_view value, SecretOrigin origin = SecretOrigin::Stored);

// Adds the credentials an address certainly carries, by its parts: its user part (whole, and
// user and password each on its own), credential query values (and those of an address passed
// inside its query), and the user and password of a panel's stream path.
void remember_address_secrets(std::string_view address, SecretOrigin origin = SecretOrigin::Seen);

// The text with every occurrence of a known secret replaced by "***": raw, percent-encoded
// (in either case of hex digits, wholly or in part, once or twice over), percent-decoded, with
// "+" for its spaces, or escaped as in JSON. Nothing (and no copy made) when none occurs.
std::optional<std::string> mask_known_secrets(std::string_view text);

struct SecretSpan {
    std::size_t begin = 0, end = 0;
};
// The byte ranges of the text that known secrets occupy, in any spelling the matcher reads
// (raw, percent-encoded, JSON-escaped, any ASCII case), sorted and merged; empty when none.
std::vector<SecretSpan> find_known_secrets(std::string_view text);

// Whether a stream's name shows part of a known secret: libmpv names a stream after the part of
// its percent-decoded address behind the last "/", which may lie inside a password or token. The
// name is such a part (at least MIN_KNOWN_SECRET_CHARS long) of a decoded secret, or starts with
// what follows a "/" inside one (and goes on with the rest of the address).
bool names_part_of_known_secret(std::string_view name);

void forget_known_secrets_for_testing();

} // namespace vexa::diagnostics
