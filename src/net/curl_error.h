// Turns a failed curl transfer into a NetError. Internal to src/net (the clients use it);
// tests call it directly for failures that cannot be produced on loopback, such as a
// host name that does not resolve.
#pragma once

#include <string_view>

#include <curl/curl.h>

#include "net/net_error.h"

namespace vexa::net {

// `detail` is the transfer's error buffer (may be empty), `os_errno` the socket error curl
// saw (0 when none), `url` the requested address (redacted in the result).
NetError net_error_from_curl(CURLcode code, std::string_view detail, long os_errno, std::string_view url);

} // namespace vexa::net
