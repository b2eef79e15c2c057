/*
 * Cuts the scheme off an address and compares it whole with a fixed list, so a scheme that merely
 * begins or ends like a listed one is refused.
 */
#include "util/stream_address.h"

#include <algorithm>
#include <iterator>

#include "util/ascii_case.h"

namespace vexa::util {

std::optional<std::string> address_scheme(std::string_view address)
{
    const auto end = address.find("://");
    if (end == std::string_view::npos)
        return std::nullopt;
    return lower_ascii(address.substr(0, end));
}

bool is_network_stream_address(std::string_view address)
{
    static constexpr std::string_view SCHEMES[] = { "http", "https", "rtmp", "rtmps", "rtmpe", "rtmpt",
        "rtmpte", "rtmpts", "rtsp", "rtsps", "rtp", "udp", "srt", "mms", "mmsh", "mmst" };
    const auto scheme = address_scheme(address);
    return scheme && std::find(std::begin(SCHEMES), std::end(SCHEMES), *scheme) != std::end(SCHEMES);
}

} // namespace vexa::util
