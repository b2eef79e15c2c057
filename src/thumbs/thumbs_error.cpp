/*
 * Picks the log text by the error's code: fixed words, the stored detail alone, or the detail or
 * status behind a prefix.
 */
#include "thumbs/thumbs_error.h"

#include <string_view>

#include <fmt/format.h>

#include "net/http_status.h"

namespace vexa::thumbs {

std::string thumb_error_text(const ThumbError& error)
{
    switch (error.code) {
    case ThumbErrorCode::BadAddress:
        return fmt::format("bad picture address: {}", error.detail);
    case ThumbErrorCode::NotReady:
        return "picture cache not running";
    case ThumbErrorCode::Busy:
        return "picture queue full";
    case ThumbErrorCode::Network:
        // Passed on bare, so an empty detail gives an empty text.
        return error.detail;
    case ThumbErrorCode::HttpStatus:
        return fmt::format("HTTP {} {}", error.status, net::http_reason_phrase(error.status));
    case ThumbErrorCode::TooLarge:
        return "too large";
    case ThumbErrorCode::Undecodable:
        return error.detail;
    case ThumbErrorCode::Encode:
        return error.detail;
    case ThumbErrorCode::Unreadable:
        return fmt::format("cannot read cached picture: {}", error.detail);
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // about a new code left unhandled.
    return "unknown picture cache failure";
}

} // namespace vexa::thumbs
