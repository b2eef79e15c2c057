// Failures of the shared HTTP clients and the texts users see for them. A NetError keeps
// what the text needs: the kind of failure, its one-line description and the chain of
// underlying causes (both redacted when the error is made) and, for an error status that
// a caller turned into a failure, the status. Any thread may use these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::net {

enum class NetErrorKind {
    Timeout, // the connect, head or body wait ran out
    Connect, // the connection could not be set up: name lookup, TCP or TLS
    Status, // the server answered with an error status that the caller made a failure
    Cancelled, // the request's stop token or cancel flag
    Other, // anything else: redirect limit, bad address, refused scheme, cut-off body, size cap
};

struct NetError {
    NetErrorKind kind = NetErrorKind::Other;
    std::uint16_t status = 0; // for Status only
    std::string description; // what failed and, where known, the address; redacted
    std::vector<std::string> causes; // underlying causes, outermost first; redacted

    // The failure for a response whose status the caller does not accept.
    static NetError from_status(std::uint16_t status, std::string_view url);
};

// Builds an error of the given kind; the description and causes are redacted here, so no
// NetError ever holds a credential taken from an address.
NetError make_net_error(
    NetErrorKind kind, std::string_view description, std::vector<std::string> causes = {});

// True when the failure is a body that ended (the connection closed) before the length its
// response announced.
bool body_ended_early(const NetError& error);

// The user text of a failed request. Never fails.
std::string friendly_network_error(const NetError& error);

// The user text of an unsuccessful HTTP status. Never fails.
std::string playlist_http_error(std::uint16_t status);

// The same for a programme guide's address: a guide that is missing or refused says so,
// not that a playlist is.
std::string guide_http_error(std::uint16_t status);

} // namespace vexa::net
