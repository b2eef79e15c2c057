// The secrets the core itself holds: stored panel user names and passwords, the credentials in
// each address it stores, loads or fetches, and the keys, tokens and PINs of its settings and
// the device account. Every text that leaves the core (log lines, events, property answers,
// crash reports) is masked for them as well as by the redaction rules, which guess at secrets
// from the shape of a text and so miss the spellings nobody foresaw. Kept in memory only. What a
// store holds is kept for as long as it is stored, however many there are; what is only seen
// in passing is bounded, the least recently seen forgotten first. Any thread, also a panicking
// one; masking takes no lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::diagnostics {

// Shorter values are left to the rules: masking every "7" or "42" of a text for a short PIN
// would cost prose its numbers. Counted in characters of the percent-decoded value.
inline constexpr std::size_t MIN_KNOWN_SECRET_CHARS = 4;
// From this length on a secret is masked wherever it stands, also inside a longer word. A
// shorter one counts only where no letter or digit touches it but those of another known
// secret, so that the password "pass" leaves "password" and the user "user" leaves
// "username". A byte that starts no well-formed character counts as a character here.
inline constexpr std::size_t ANYWHERE_SECRET_CHARS = 8;

// The most secrets kept of those only seen (in addresses loaded or fetched, headers sent, PINs
// typed), and the longest value taken (a longer one is no password).
inline constexpr std::size_t MAX_SEEN_SECRETS = 1024;
inline constexpr std::size_t MAX_KNOWN_SECRET_BYTES = 4096;

// Adds a secret seen in passing (as it is sent: raw or percent-encoded), or marks it as seen
// again. The MAX_SEEN_SECRETS seen last are kept; a seen one never pushes out a held one.
void remember_secret(std::string_view value);

// The secrets an owner stores, from now on: replaces what the owner held before. An owner is a
// stored thing ("playlist:12", "setting:<key>", "epg:<id>"; see data/secret_owners.h), and an
// owner beneath it adds "/" and a part ("playlist:12/pin"). A value stays known while any
// owner holds it. Cheap when nothing changed, so a store may hold what it reads every time.
void hold_secrets(std::string_view owner, const std::vector<std::string>& values);

// What a release keeps of the values the owners held.
enum class ReleaseKeeps {
    Nothing,
    // Each value is told as seen: a deletion inside a transaction that may still roll back
    // leaves its thing stored, and its values known meanwhile.
    AsSeen,
};

// The owner and every owner beneath it hold nothing any more: its thing is no longer stored.
// A secret so forgotten may stay masked a little longer, until the matcher is next rebuilt.
void release_secrets(std::string_view owner, ReleaseKeeps keeps = ReleaseKeeps::Nothing);

struct SecretSpan {
    std::size_t begin = 0, end = 0;
};

// The byte ranges of the text that known secrets occupy, in any spelling the matcher reads
// (raw, percent-encoded, JSON-escaped, any ASCII case), sorted and merged; empty when none.
std::vector<SecretSpan> find_known_secrets(std::string_view text);

// The text with every range of find_known_secrets replaced by "***". Nothing (and no copy
// made) when none occurs.
std::optional<std::string> mask_known_secrets(std::string_view text);

// Whether a stream's name shows part of a known secret: libmpv names a stream after the part of
// its percent-decoded address behind the last "/", which may lie inside a password or token. The
// name is such a part (at least MIN_KNOWN_SECRET_CHARS long) of a decoded secret, or starts with
// what follows a "/" inside one (and goes on with the rest of the address). In any ASCII case.
bool names_part_of_known_secret(std::string_view name);

// As find_known_secrets, with every decoding of the text read whole rather than only around its
// escapes, where alone it differs from what it was decoded from: both must find the same.
std::vector<SecretSpan> find_known_secrets_reading_whole_for_testing(std::string_view text);

void forget_known_secrets_for_testing();

} // namespace vexa::diagnostics
