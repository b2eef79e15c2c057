#include "diagnostics/credential_keys.h"

#include <cstring>

#include "diagnostics/credential_key_patterns.h"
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

} // namespace vexa::diagnostics
