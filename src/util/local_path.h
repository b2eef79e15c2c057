// Where a playlist or guide address points: a local file or a download. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::util {

// The local path of an address, or nothing for one to fetch over HTTP (the empty address
// included): "file:///a%20b" gives "/a b" (only "%20" is decoded), "/abs/path" and drive
// paths such as "C:\x" or "C:/x" are taken as they are; "//host/x" is not local.
std::optional<std::string> normalize_source_url(std::string_view address);

} // namespace vexa::util
