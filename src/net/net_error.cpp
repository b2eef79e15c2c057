/*
 * Builds NetError values with their texts redacted, and words failures for users. A failure's kind
 * picks the text; connection failures are told apart by searching their description and causes,
 * and status failures go by their number. The guide wording handles its own cases first and leaves
 * the rest to the playlist wording.
 */
#include "net/net_error.h"

#include <algorithm>

#include <fmt/format.h>

#include "diagnostics/redact.h"
#include "util/ascii_case.h"

namespace vexa::net {

namespace {

bool mentions_any(const std::string& haystack, std::initializer_list<std::string_view> needles)
{
    return std::any_of(needles.begin(), needles.end(),
        [&](std::string_view needle) { return haystack.find(needle) != std::string::npos; });
}

// The search ignores case, and the order of the tests decides when several words occur: "TLS
// handshake: connection refused" gives the refused text, not the secure connection one.
std::string connect_failure_text(const NetError& error)
{
    std::string chain = util::lower_ascii(error.description);
    for (const auto& cause : error.causes) {
        // The line break keeps a search word from matching across the end of one text and the
        // start of the next.
        chain += '\n';
        chain += util::lower_ascii(cause);
    }
    if (mentions_any(chain, { "dns", "resolve", "no such host" }))
        return "Cannot reach server. Check your internet connection.";
    if (mentions_any(chain, { "refused" }))
        return "Connection refused. The server may be down or the URL is wrong.";
    if (mentions_any(chain, { "tls", "ssl", "certificate" }))
        return "Secure connection failed. Check the server URL.";
    return "Cannot reach server. Check your internet connection.";
}

} // namespace

NetError NetError::from_status(std::uint16_t status, std::string_view url)
{
    NetError error = make_net_error(NetErrorKind::Status, fmt::format("HTTP status {} ({})", status, diagnostics::shown_address(url)));
    // Set separately because make_net_error leaves it at 0, and friendly_network_error chooses its
    // text by this number.
    error.status = status;
    return error;
}

NetError make_net_error(NetErrorKind kind, std::string_view description, std::vector<std::string> causes)
{
    NetError error;
    error.kind = kind;
    error.description = diagnostics::redact_secrets(description);
    for (auto& cause : causes)
        diagnostics::redact_secrets_in_place(cause);
    error.causes = std::move(causes);
    return error;
}

std::string friendly_network_error(const NetError& error)
{
    switch (error.kind) {
    case NetErrorKind::Timeout:
        return "Server not responding. Try again later.";
    case NetErrorKind::Connect:
        return connect_failure_text(error);
    case NetErrorKind::Status:
        return playlist_http_error(error.status);
    case NetErrorKind::Cancelled:
    case NetErrorKind::Other:
        break;
    }
    // The description was redacted when the error was made; redacting again is harmless and
    // keeps this text safe even for an error assembled by hand.
    return "Network error: " + diagnostics::redact_secrets(error.description);
}

std::string playlist_http_error(std::uint16_t status)
{
    if (status == 401 || status == 403)
        return "Access denied. The playlist URL may have expired or credentials are invalid.";
    if (status == 404)
        return "Playlist not found. Check the URL.";
    // So 503 gives "Server error (503). Try again later.", while 429 falls through to "Server
    // returned error 429".
    if (status >= 500 && status <= 599)
        return fmt::format("Server error ({}). Try again later.", status);
    return fmt::format("Server returned error {}", status);
}

std::string guide_http_error(std::uint16_t status)
{
    if (status == 401 || status == 403)
        return "Access denied. The TV guide URL may have expired or credentials are invalid.";
    if (status == 404)
        return "TV guide not found. Check the guide URL.";
    // The statuses whose text names a playlist were answered above, so only neutral wording can
    // come from here.
    return playlist_http_error(status);
}

} // namespace vexa::net
