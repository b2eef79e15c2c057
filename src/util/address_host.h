// Whether a URL text names a host: the check that keeps addresses such as "https:///etc/passwd"
// out of places that later fetch them. Pure; any thread.
#pragma once

#include <string_view>

namespace vexa::util {

// True when the address names a host after "://": "https:///etc/passwd" names none, nor
// does an authority of only user information ("user@") or a port (":80").
bool address_has_host(std::string_view url);

// True for an "http://" or "https://" address (the scheme in any letter case) that names a
// host: the one kind of address a playlist load can request, and all the panel may name.
bool is_web_address(std::string_view url);

} // namespace vexa::util
