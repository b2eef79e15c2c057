#include "diagnostics/credential_keys.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "diagnostics/credential_key_patterns.h"
#include "diagnostics/known_secrets.h"
#include "util/ascii_case.h"
#include "util/percent_decode.h"
#include "util/regex.h"

namespace vexa::diagnostics {
namespace {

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

// The kinds of a panel's stream path ("/live/{user}/{password}/{id}.ts").
constexpr std::string_view STREAM_KINDS[] = { "live", "movie", "series", "timeshift" };

// Whether the word, in any case, is one of the words (all written in lower case).
bool is_one_of(std::string_view word, std::span<const std::string_view> words)
{
    return std::find(words.begin(), words.end(), util::lower_ascii(word)) != words.end();
}

// A stream's file: its numeric id, with or without an extension.
bool is_stream_file(std::string_view segment)
{
    const auto digits = segment.find_first_not_of("0123456789");
    return digits != 0 && (digits == std::string_view::npos || segment[digits] == '.');
}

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

constexpr int MAX_NESTED_ADDRESSES = 3;

// The credentials an address certainly carries, by its parts rather than by guessing at a
// text: its user part (whole, user and password), credential query values (an address passed
// inside another's query, decoded, in turn), its JSON web tokens and the user and password of a
// panel's stream path. A path's words are no credential by their shape alone: the short form
// "/{a}/{b}/{id}.ts" of some panels is as often "/movies/2024/55.mkv", and learning its words
// would mask them in every later text ("0 *** added"). The rules mask that form where it stands.
void add_address_secrets(std::string_view address, std::vector<std::string>& out, int depth)
{
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos || depth > MAX_NESTED_ADDRESSES)
        return;
    // A web token whole, and its signature, the part that nobody can make anew. Its header and
    // payload are encoded JSON that any token of the kind may share.
    if (depth == 0) {
        for (const std::string_view token : json_web_tokens(address)) {
            out.emplace_back(token);
            out.emplace_back(token.substr(token.rfind('.') + 1));
        }
    }
    std::string_view rest = address.substr(scheme + 3);
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user_part = authority.substr(0, at);
        out.emplace_back(user_part);
        if (const std::size_t colon = user_part.find(':'); colon != std::string_view::npos) {
            out.emplace_back(user_part.substr(0, colon));
            out.emplace_back(user_part.substr(colon + 1));
        }
    }
    rest.remove_prefix(authority_end);
    const std::size_t query_start = std::min(rest.find_first_of("?#"), rest.size());
    const auto segments = split(rest.substr(0, query_start), "/");
    // segments[0] is the empty text before the path's first "/".
    if (segments.size() >= 5 && is_one_of(segments[1], STREAM_KINDS) && is_stream_file(segments[4])) {
        out.emplace_back(segments[2]);
        out.emplace_back(segments[3]);
    }
    if (query_start == rest.size())
        return;
    // The query's pairs, and the fragment's: players and pages hand credentials on in either
    // ("…/a.ts#password=…"), and the rules mask both.
    // Each pair with the separator before it: a query-only key counts after "?" or "&" alone.
    const std::size_t fragment_start = std::min(rest.find('#', query_start), rest.size());
    std::vector<std::pair<char, std::string_view>> pairs;
    auto add_pairs = [&](std::string_view part) {
        char before = part.front();
        part.remove_prefix(1);
        for (const std::string_view pair : split(part, "&;")) {
            pairs.emplace_back(before, pair);
            const std::size_t end = static_cast<std::size_t>(pair.data() + pair.size() - part.data());
            before = end < part.size() ? part[end] : '&';
        }
    };
    if (rest[query_start] == '?')
        add_pairs(rest.substr(query_start, fragment_start - query_start));
    if (fragment_start < rest.size())
        add_pairs(rest.substr(fragment_start));
    for (const auto& [before, pair] : pairs) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals + 1 == pair.size())
            continue;
        const std::string key = util::percent_decode(pair.substr(0, equals));
        const std::string_view value = pair.substr(equals + 1);
        const KeyPlace place = before == '?' || before == '&' ? KeyPlace::Query : KeyPlace::Other;
        if (is_credential_key(key, place))
            out.emplace_back(value);
        const std::string decoded = util::percent_decode(value);
        // A signed-address token ("hdnts", "__hdnea__") holds its signature among fields that
        // sign nothing ("exp=1~acl=/*~hmac=…"): only the signature is secret.
        for (const std::string_view field : split(decoded, "~;&"))
            if (field.starts_with("hmac=") && field.size() > 5)
                out.emplace_back(field.substr(5));
        // An address passed inside the query, encoded once or more times over.
        std::string inner = decoded;
        for (int more = 0; more < MAX_NESTED_ADDRESSES && inner.find("://") == std::string::npos
             && inner.find('%') != std::string::npos;
             ++more)
            inner = util::percent_decode(inner);
        if (inner.find("://") != std::string::npos)
            add_address_secrets(inner, out, depth + 1);
    }
}

} // namespace

bool is_credential_key(std::string_view key, KeyPlace place)
{
    static const util::Regex keys("^(?:" VEXA_CREDENTIAL_KEYS "|" VEXA_OWN_CREDENTIAL_KEYS
                                  "|" VEXA_SUFFIXED_CREDENTIAL_KEYS ")\\z",
        util::RegexCase::Insensitive);
    static const util::Regex query_only_keys("^" VEXA_QUERY_ONLY_KEYS "\\z", util::RegexCase::Insensitive);
    if (key.empty())
        return false;
    return keys.search(key).has_value() || (place == KeyPlace::Query && query_only_keys.search(key).has_value());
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
    return secrets;
}

void remember_address_secrets(std::string_view address)
{
    for (const auto& secret : address_secrets(address))
        remember_secret(secret);
}

} // namespace vexa::diagnostics
