/*
 * Narrows the URL to its authority by plain searches, then tests only that the host part is not
 * empty.
 */
#include "util/address_host.h"

#include "util/stream_address.h"

namespace vexa::util {

bool address_has_host(std::string_view url)
{
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return false;
    auto authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user information, so "a@b@host" leaves "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // A bracketed host needs something inside: "[]" gives close == 1 and fails.
        return close != std::string_view::npos && close > 1;
    }
    return !authority.empty() && authority.front() != ':';
}

bool is_web_address(std::string_view url)
{
    const auto scheme = address_scheme(url);
    return scheme && (*scheme == "http" || *scheme == "https") && address_has_host(url);
}

} // namespace vexa::util
