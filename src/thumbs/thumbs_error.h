// Failures of the picture cache and their texts. None reaches the user: the image scheme
// answers every failure with a bare 404, and the texts go to the debug log only. Any
// thread may use these.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::thumbs {

enum class ThumbErrorCode {
    BadAddress, // the scheme address names no usable picture (detail: what is wrong)
    NotReady, // the cache is not running (not yet started, or stopped)
    Busy, // the job queue is full
    Network, // the download failed (detail: the HTTP client's text)
    HttpStatus, // the server answered outside 200..299 (status)
    TooLarge, // the body is over the size cap
    Undecodable, // not a supported picture, damaged, or too big to decode (detail: why)
    Encode, // the shrunk picture could not be encoded (detail: the encoder's text)
    Unreadable, // a cached entry could not be read
};

struct ThumbError {
    ThumbErrorCode code = ThumbErrorCode::BadAddress;
    std::string detail;
    std::uint16_t status = 0; // for HttpStatus
};

// The error's text: "HTTP 404 Not Found", "too large", the decoder's text, ... Never fails.
std::string thumb_error_text(const ThumbError& error);

} // namespace vexa::thumbs
