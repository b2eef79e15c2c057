// Masks credentials in any text that may leave the core: stream paths, credential query
// values, user:password in addresses, JSON web tokens and the credentials of header lines
// (authorization headers, token headers, session cookies) all become "***". Every log
// message, crash report and network error text passes through it. Any thread may call it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::diagnostics {

// The redacted copy of the text: what the rules mask, and whatever they leave of a secret the
// core knows (known_secrets.h). Each rule's cost grows with the text's length, not its square.
std::string redact_secrets(std::string_view text);

// Redacts, in place, a stream's name as libmpv derives it from its address (the "media-title"
// and "filename" of a stream without tags): as redact_secrets does, and where libmpv took the
// address's last part because it ends after the host, the user part without its scheme as well
// ("u:pw@host:1" becomes "***@host:1"). Only for such names: in other texts "bob@h.example" is
// a mail address. Given the stream's address, a name that is its last part (with or without its
// extension) becomes "***" where redacting the address masks that part, as when a password ends
// it ("http://h/live/alice/s3cret" is named "s3cret"). libmpv decodes a URL whole before it
// takes the part after the last "/", so an encoded "%2F" in a query value starts that part too
// ("?password=%2Fs3cret" is named "s3cret"). Returns false (and leaves the text untouched) when
// nothing matched.
bool redact_stream_name_in_place(std::string& text, std::string_view address = {});

// As redact_stream_name_in_place, and cut to at most max_bytes as redact_and_clip_if_any cuts
// a text: a name much longer than max_bytes costs no more than one of about that length, since
// beyond it only what can be judged in one pass is judged on the whole name. Returns false when
// the name is left as it was.
bool redact_and_clip_stream_name_in_place(std::string& text, std::string_view address, std::size_t max_bytes);

// The longest address an error text carries whole.
inline constexpr std::size_t MAX_SHOWN_ADDRESS_BYTES = 512;

// The text cut to at most max_bytes (at a character boundary) with "…" added when cut: a
// multi-megabyte address must not make a multi-megabyte error text or log line.
std::string clip_text(std::string_view text, std::size_t max_bytes);

// How much of a text past a cut redacting reads, so that what shows before the cut is masked as
// if the whole text were: the longest secret the core knows in its widest spelling (encoded
// three times over), and the longest look-around of any rule, with room to spare.
inline constexpr std::size_t REDACTION_CONTEXT_BYTES = 32 * 1024;

// The text redacted and clipped to at most max_bytes as clip_text does; nothing (and no copy
// made) when it fits and nothing is masked. A text much longer than max_bytes is redacted only
// as far as its shown part and REDACTION_CONTEXT_BYTES beyond: a cut never leaves half a
// credential showing, and a multi-megabyte text costs no more than a short one. Where masks
// shortened the shown part, it may end before max_bytes.
std::optional<std::string> redact_and_clip_if_any(std::string_view text, std::size_t max_bytes);

// The address redacted and clipped to MAX_SHOWN_ADDRESS_BYTES (redact_and_clip_if_any).
std::string shown_address(std::string_view address);

// Redacts in place; returns false (and leaves the text untouched, uncopied) when nothing matched.
bool redact_secrets_in_place(std::string& text);

// The redacted text, or nothing (and no copy made) when no rule matched: for callers that
// hold a view and want to avoid a copy on the common path, such as the logger.
std::optional<std::string> redact_secrets_if_any(std::string_view text);

// How a rule took a stretch for a credential: by a credential key or form, which makes it a
// credential wherever it stands again (the core learns it, credential_keys.h), or by its shape
// alone, where it is masked only where it stands.
enum class MaskForm {
    // The short form of a panel's stream address ("/{a}/{b}/{id}.ts" after the host), as often
    // an ordinary path ("/movies/2024/55.mkv").
    Shape,
    // A credential key's or header's value, whole.
    Value,
    // A user part before a host: whole, and the user and the password on either side of its
    // first ":" (or "%3A").
    UserPart,
    // The user and password segments of a panel's stream path, "/" (or "%2F") between them.
    PathSegments,
    // A JSON web token: whole, and its signature.
    WebToken,
    // A JSON string's contents and its closing quote, escapes and all.
    JsonString,
};

struct RuleMask {
    // The stretch of the text given, as the rules met it: where a rule masked over an earlier
    // mask, its stretch covers what that one stood for.
    std::size_t begin = 0, end = 0;
    MaskForm form = MaskForm::Value;
    // The rule's place in the order, for tests that cover every rule.
    std::size_t rule = 0;
};

// What the rules mask in the text, in order, each with how they took it; the secrets the core
// knows play no part. A stretch that a rule could not search is no credential (MaskForm::Shape).
std::vector<RuleMask> rule_masks(std::string_view text);

// How many rules there are.
std::size_t redaction_rule_count();

// Makes every search of the rules fail as one that cannot finish does, or undoes that.
void starve_searches_for_testing(bool starved);

} // namespace vexa::diagnostics
