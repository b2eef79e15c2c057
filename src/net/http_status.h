// Texts about HTTP statuses and interrupted bodies shared by every area that downloads:
// the standard reason phrases and the "Download interrupted" text. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::net {

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason_phrase(std::uint16_t status);

// "Download interrupted: {error}", credentials masked.
std::string download_interrupted_text(std::string_view error_text);

} // namespace vexa::net
