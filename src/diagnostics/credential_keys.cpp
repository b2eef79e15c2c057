#include "diagnostics/credential_keys.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "diagnostics/known_secrets.h"
#include "diagnostics/redact.h"
#include "util/percent_decode.h"

namespace vexa::diagnostics {
namespace {

// Every name below is written as names are judged: in lower case, letters and digits only.

// Names whose values are credentials wherever a key stands.
constexpr std::string_view CREDENTIAL_WORDS[] = { "username", "password", "passwd", "user", "pass", "pwd",
    "key", "token", "apikey", "accesstoken", "auth", "sig", "secret",
    // The keys of signed addresses that CDNs and media servers hand out: their values sign or
    // carry a key for the address, and a signed address plays for anyone who copies it until
    // it expires.
    "authkey", "signature", "hmac", "xamzsignature", "xamzcredential", "xamzsecuritytoken", "policy",
    "keypairid", "wmsauthsign", "xgoogsignature", "xgoogcredential", "wowzatokenhash" };

// The "key" and PIN names of our own settings and forms that hold a credential; most of our
// other "…key" names ("item_key", "selectedKey") are ids.
constexpr std::string_view OWN_CREDENTIAL_WORDS[] = { "devicekey", "tmdbkey", "canonicalkey", "currentpin" };

// A name that ends in one of these is a credential's too: "auth_token", "sessionToken",
// "X-Auth-Token", "client_secret", "x-api-key", "adminPassword", "xtream_password".
constexpr std::string_view CREDENTIAL_ENDINGS[]
    = { "password", "passwd", "pwd", "username", "token", "secret", "apikey" };

// A credential only as a query's key: "md5" signs a secure link ("?md5=…&expires=…"), while
// "md5=" elsewhere is a checksum in prose.
constexpr std::string_view QUERY_ONLY_WORDS[] = { "md5" };

// JSON fields: fewer bare words, since "key" and "user" name ids and records there, and the
// PIN of our own forms.
constexpr std::string_view JSON_FIELD_WORDS[]
    = { "username", "password", "passwd", "token", "accesstoken", "secret", "apikey", "pin" };

// Headers that carry a credential as their whole value ("X-Auth-Token", "X-Plex-Token",
// "X-Api-Key", "Api-Key"). Authorization headers, whose value has a scheme before the
// credentials, and cookies, whose pairs are judged one by one, have rules of their own.
constexpr std::string_view HEADER_ENDINGS[]
    = { "token", "apikey", "authkey", "secret", "password", "passwd" };

// Parts of the names of session and login cookies ("PHPSESSID", "JSESSIONID", "sessionid",
// "connect.sid", ".ASPXAUTH", "auth_token", "jwt").
constexpr std::string_view COOKIE_NAME_PARTS[] = { "sess", "auth", "token", "jwt", "login" };
constexpr std::string_view COOKIE_NAME_ENDINGS[] = { "sid" };

bool is_one_of(std::string_view word, std::span<const std::string_view> words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool ends_in_one_of(std::string_view word, std::span<const std::string_view> endings)
{
    return std::any_of(
        endings.begin(), endings.end(), [&](std::string_view end) { return word.ends_with(end); });
}

bool holds_one_of(std::string_view word, std::span<const std::string_view> parts)
{
    return std::any_of(parts.begin(), parts.end(),
        [&](std::string_view part) { return word.find(part) != std::string_view::npos; });
}

using FoldedName = std::array<char, MAX_CREDENTIAL_KEY_BYTES>;

// The name as it is judged (see is_credential_key), in `out`; nothing when it is longer than
// judged. Besides A-Z, the long s ("\u017F") and the Kelvin sign ("\u212A") read as "s" and
// "k", as Unicode folds them: the rules once matched names caselessly, and a name so spelt
// still reads as the word. Other bytes stay, so that a name in another script is no word.
// Called by the rules for every "name=" they meet, so it allocates nothing.
std::optional<std::string_view> folded_name(std::string_view name, FoldedName& out)
{
    // Every byte of a longer name would be an escape or a separator.
    if (name.size() > 3 * out.size())
        return std::nullopt;
    std::size_t folded = 0;
    // Appends a byte of the decoded name; false once the name is longer than judged.
    auto add = [&](char c) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (static_cast<unsigned char>(c) < 0x80 && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9'))
            return true;
        if (folded == out.size())
            return false;
        out[folded++] = c;
        return true;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        const int high = c == '%' && i + 2 < name.size() ? util::hex_digit_value(name[i + 1]) : -1;
        const int low = high >= 0 ? util::hex_digit_value(name[i + 2]) : -1;
        if (low >= 0) {
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (!add(c))
            return std::nullopt;
    }
    // The two characters that fold to ASCII letters, in the bytes now decoded.
    std::string_view bytes(out.data(), folded);
    if (bytes.find_first_of("\xC5\xE2") == std::string_view::npos)
        return bytes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes.substr(i, 2) == "\u017F") {
            out[kept++] = 's';
            i += 1;
        } else if (bytes.substr(i, 3) == "\u212A") {
            out[kept++] = 'k';
            i += 2;
        } else {
            out[kept++] = bytes[i];
        }
    }
    return std::string_view(out.data(), kept);
}

bool is_key_word(std::string_view word)
{
    return is_one_of(word, CREDENTIAL_WORDS) || is_one_of(word, OWN_CREDENTIAL_WORDS)
        || ends_in_one_of(word, CREDENTIAL_ENDINGS);
}

bool is_token_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// How many token characters the text has from the position on.
std::size_t token_run(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && is_token_character(text[end]))
        ++end;
    return end - at;
}

// An address longer than this is no address a player or a service is given.
constexpr std::size_t MAX_ADDRESS_BYTES = 64 * 1024;

constexpr int MAX_NESTED_ADDRESSES = 3;

std::vector<std::string_view> split(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Where the first of the separators (in any case: they are "/", ":" and their escapes)
// starts in the text, and its length; npos when none does.
std::pair<std::size_t, std::size_t> first_separator(std::string_view text, char raw, std::string_view escape)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == raw)
            return { i, 1 };
        if (text[i] == '%' && text.size() - i >= 3 && text[i + 1] == escape[1]
            && (text[i + 2] | 0x20) == (escape[2] | 0x20))
            return { i, 3 };
    }
    return { std::string_view::npos, 0 };
}

void add_if_any(std::string_view value, std::vector<std::string>& out)
{
    if (!value.empty())
        out.emplace_back(value);
}

void add_code_point(std::uint32_t code, std::string& out)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A JSON string's contents as the value they stand for; a surrogate or a broken escape stays
// as written.
std::string json_unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        constexpr std::string_view SIMPLE = "\"\\/bfnrt", MEANS = "\"\\/\b\f\n\r\t";
        if (const std::size_t simple = SIMPLE.find(next); simple != std::string_view::npos) {
            out += MEANS[simple];
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        bool four_digits = next == 'u' && text.size() - i >= 6;
        for (std::size_t d = 0; four_digits && d < 4; ++d) {
            const int digit = util::hex_digit_value(text[i + 2 + d]);
            four_digits = digit >= 0;
            code = code * 16 + static_cast<std::uint32_t>(std::max(digit, 0));
        }
        if (four_digits && (code < 0xD800 || code > 0xDFFF)) {
            add_code_point(code, out);
            i += 5;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The secrets one mask of the rules stands for, by how the rule took it.
void add_mask_secrets(std::string_view masked, MaskForm form, std::vector<std::string>& out)
{
    switch (form) {
    case MaskForm::Shape:
        return;
    case MaskForm::Value:
        add_if_any(masked, out);
        break;
    case MaskForm::UserPart: {
        // Without the "@" (or "%40") before the host, which the mask covers.
        if (masked.ends_with('@'))
            masked.remove_suffix(1);
        else if (masked.size() >= 3 && masked.substr(masked.size() - 3, 2) == "%4" && masked.back() == '0')
            masked.remove_suffix(3);
        add_if_any(masked, out);
        const auto [colon, length] = first_separator(masked, ':', "%3A");
        if (colon != std::string_view::npos) {
            add_if_any(masked.substr(0, colon), out);
            add_if_any(masked.substr(colon + length), out);
        }
        break;
    }
    case MaskForm::PathSegments:
        for (std::string_view rest = masked; !rest.empty();) {
            const auto [slash, length] = first_separator(rest, '/', "%2F");
            add_if_any(rest.substr(0, slash), out);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + length);
        }
        break;
    case MaskForm::WebToken:
        break;
    case MaskForm::JsonString: {
        std::string_view contents = masked;
        if (contents.ends_with('"') && !contents.ends_with("\\\""))
            contents.remove_suffix(1);
        if (!contents.empty())
            out.push_back(json_unescaped(contents));
        break;
    }
    }
    // A web token whole wherever a rule masked it, and its signature, the part that nobody
    // can make anew; its header and payload are encoded JSON that any token of the kind may
    // share.
    for (const std::string_view token : json_web_tokens(masked)) {
        out.emplace_back(token);
        add_if_any(token.substr(token.rfind('.') + 1), out);
    }
}

// What the rules mask in the text by a credential key or form.
void add_masked_secrets(std::string_view text, std::vector<std::string>& out)
{
    for (const RuleMask& mask : rule_masks(text))
        add_mask_secrets(text.substr(mask.begin, mask.end - mask.begin), mask.form, out);
}

// The credentials of an address, and of an address passed inside one of its query or fragment
// values (decoded once or more times over, as players and pages pass them on), in turn.
void add_address_secrets(std::string_view address, std::vector<std::string>& out, int depth)
{
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos || depth > MAX_NESTED_ADDRESSES)
        return;
    add_masked_secrets(address, out);
    const std::size_t query_start = address.find_first_of("?#", scheme + 3);
    if (query_start == std::string_view::npos)
        return;
    for (const std::string_view pair : split(address.substr(query_start + 1), "&;#")) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string inner = util::percent_decode(pair.substr(equals + 1));
        for (int more = 0; more < MAX_NESTED_ADDRESSES && inner.find("://") == std::string::npos
             && inner.find('%') != std::string::npos;
             ++more)
            inner = util::percent_decode(inner);
        if (inner.find("://") != std::string::npos)
            add_address_secrets(inner, out, depth + 1);
    }
}

// The values once each (in no particular order): the rules' masks and an address's inner
// addresses may tell one value twice.
void remove_repeats(std::vector<std::string>& values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace

bool is_credential_key(std::string_view key, KeyPlace place)
{
    FoldedName buffer;
    const auto folded = folded_name(key, buffer);
    if (!folded || folded->empty())
        return false;
    const std::string_view name = *folded;
    switch (place) {
    case KeyPlace::Query:
        return is_key_word(name) || is_one_of(name, QUERY_ONLY_WORDS);
    case KeyPlace::Other:
        return is_key_word(name);
    case KeyPlace::TextStart:
        return is_one_of(name, CREDENTIAL_WORDS) || is_one_of(name, OWN_CREDENTIAL_WORDS);
    case KeyPlace::JsonField:
        return is_one_of(name, JSON_FIELD_WORDS) || is_one_of(name, OWN_CREDENTIAL_WORDS)
            || ends_in_one_of(name, CREDENTIAL_ENDINGS);
    case KeyPlace::Header:
        return ends_in_one_of(name, HEADER_ENDINGS);
    case KeyPlace::Cookie:
        return is_key_word(name) || holds_one_of(name, COOKIE_NAME_PARTS)
            || ends_in_one_of(name, COOKIE_NAME_ENDINGS);
    }
    return false;
}

std::span<const std::string_view> credential_header_endings()
{
    return HEADER_ENDINGS;
}

std::vector<std::string_view> json_web_tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    constexpr std::string_view LEAD = "eyJ";
    for (std::size_t at = 0; at + LEAD.size() <= text.size();) {
        const void* found = ::memmem(text.data() + at, text.size() - at, LEAD.data(), LEAD.size());
        if (found == nullptr)
            break;
        const auto start = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        std::size_t end = start + LEAD.size();
        const std::size_t header = token_run(text, end);
        end += header;
        // Any "eyJ" inside this run meets the same rest: the search goes on behind it.
        if (header >= 4 && end < text.size() && text[end] == '.') {
            const std::size_t payload = token_run(text, end + 1);
            if (payload >= 4 && end + 1 + payload < text.size() && text[end + 1 + payload] == '.') {
                end += 2 + payload;
                end += token_run(text, end);
                tokens.push_back(text.substr(start, end - start));
            }
        }
        at = end;
    }
    return tokens;
}

std::vector<std::string> address_secrets(std::string_view address)
{
    std::vector<std::string> secrets;
    if (address.size() <= MAX_ADDRESS_BYTES)
        add_address_secrets(address, secrets, 0);
    remove_repeats(secrets);
    return secrets;
}

void remember_address_secrets(std::string_view address)
{
    for (const auto& secret : address_secrets(address))
        remember_secret(secret);
}

std::vector<std::string> header_secrets(std::string_view line)
{
    std::vector<std::string> secrets;
    if (line.size() <= MAX_ADDRESS_BYTES)
        add_masked_secrets(line, secrets);
    remove_repeats(secrets);
    return secrets;
}

void remember_header_secrets(std::string_view line)
{
    for (const auto& secret : header_secrets(line))
        remember_secret(secret);
}

} // namespace vexa::diagnostics
