// The JSON GET that the Xtream-codes API calls are built on: one request on
// build_http_client(), its failures already turned into user texts. Blocking; call it from
// an import thread or the blocking pool.
#pragma once

#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::net {

struct GetTextError {
    enum class Kind {
        Message, // `message` is the user text of a network or HTTP failure
        UnexpectedResponse, // the body is not JSON; its text is "Unexpected response from the server"
        Cancelled, // the stop token was triggered
    };
    Kind kind = Kind::Message;
    std::string message; // for Message
};

// The answer at `url` parsed as JSON. Transport failures and failed body reads give the
// Message kind with friendly_network_error's text, a status outside 200-299 the Message kind
// with playlist_http_error's text (the body is then not read), a body whose decoded length
// passes `max_bytes` the Message kind with answer_too_large_text (reading stops at the cap:
// a small gzip body may inflate a thousandfold), and a body that does not parse (leading
// byte-order marks skipped, invalid UTF-8 replaced, a lone surrogate escaped in a text read as
// U+FFFD, a number beyond a double read as null) the UnexpectedResponse kind.
[[nodiscard]] Result<nlohmann::json, GetTextError> http_get_text(
    std::string_view url, std::size_t max_bytes, std::stop_token stop = {});

// "The server's answer is larger than 16 MB and cannot be read." (the cap in whole MiB, or
// in KiB below one MiB).
std::string answer_too_large_text(std::size_t max_bytes);

} // namespace vexa::net
