// The bytes of a playlist or a guide, read piece by piece so that memory stays flat however
// large the file: a local file or the body of a download. A source belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/net_error.h"
#include "util/expected.h"

namespace vexa::net {

class HttpResponse;
struct HttpRequest;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next piece (empty at the end) or the text of a read error. The view stays valid
    // until the next call.
    [[nodiscard]] virtual Result<std::string_view, std::string> read() = 0;

    // The whole size, when it is known before reading (a regular file, a body with a length).
    std::optional<std::uint64_t> total_bytes;
};

// A regular file opened for reading, in pieces of `piece_bytes`. Fails with the system's
// reason, or "not a regular file" (a FIFO or a device such as /dev/zero would never end).
[[nodiscard]] Result<std::unique_ptr<ByteSource>, std::string> open_file_source(
    const std::string& path, std::size_t piece_bytes);

// The body of a response whose head has arrived, in pieces of at most `piece_bytes`; a failed
// read gives the error's (redacted) description.
std::unique_ptr<ByteSource> response_body_source(HttpResponse response, std::size_t piece_bytes);

// Opens a playlist or guide address: a local path (util::normalize_source_url) is read from
// disk and fails with "Cannot open file: {}"; anything else is fetched by sending `request`
// (its url set to the address) on the shared download client, and fails with
// friendly_network_error's text, or `status_text`'s for a status outside 200-299.
using StatusTextFn = std::string (*)(std::uint16_t status);
[[nodiscard]] Result<std::unique_ptr<ByteSource>, std::string> open_address(const std::string& address,
    HttpRequest request, std::size_t piece_bytes, StatusTextFn status_text = &playlist_http_error);

// "Cannot open file: {reason}".
std::string cannot_open_file_text(std::string_view reason);

} // namespace vexa::net
