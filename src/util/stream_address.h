// The addresses this application treats as network streams: what a playlist fetched from the
// network may name, what a catch-up template may yield and what the player opens besides the
// application's own files. One list for all three, so that what an import keeps and what the
// player accepts never drift apart. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::util {

// The scheme of an address in lower case: the text before its first "://". Nothing when the
// address has no "://".
std::optional<std::string> address_scheme(std::string_view address);

// Whether an address names a stream on the network: one of the streaming schemes (http(s),
// rtmp and its variants, rtsp(s), rtp, udp, srt, mms and its variants), letter case ignored,
// then "://". Local files, bare paths and libmpv's own protocols (av://, lavfi://, edl://,
// memory://, fd://, file://) are not.
bool is_network_stream_address(std::string_view address);

} // namespace vexa::util
