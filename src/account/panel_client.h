// The client of the device service: every request of the account and of device sync goes to
// the one origin kept in the setting "device_service_origin" and through panel_send, which
// turns the answer into a JSON value or a PanelError. Requests are blocking: call them from a
// plain thread or the blocking pool, with no lock held. Any thread.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "util/expected.h"

namespace vexa::account {

struct AccountState;

// The setting that holds the service's origin as a JSON string ("https://host[:port]"). It is
// empty by default: until it is set, nothing is sent and every request fails as NO_SERVICE_TEXT,
// a transient failure, so that playlist changes stay local as they do when the service is down.
inline constexpr std::string_view SERVICE_ORIGIN_SETTING = "device_service_origin";
inline constexpr std::string_view NO_SERVICE_TEXT = "No device service is set up.";

// The stored origin with every trailing "/" removed; empty when unset, unreadable or not a
// JSON string. Read again for each request.
std::string panel_base_url(const AccountState& state);

// A MAC or remote id as one path segment: bytes outside the segment set (letters, digits,
// "-._~", "!$&'()*+,;=", ":" and "@") are percent-encoded, so "/", "?", "#" and "%" cannot
// change the address while a MAC keeps its colons.
std::string panel_path_segment(std::string_view text);

struct PanelRequest {
    std::string method = "GET"; // GET, POST, PUT or DELETE
    std::string path; // begins with "/api/"; segments already encoded (panel_path_segment)
    // Appended form-encoded, in order, after the path.
    std::vector<std::pair<std::string, std::string>> query;
    std::optional<std::string> json_body; // sent with Content-Type "application/json"
    // A shorter limit than the client's for this request only.
    std::optional<std::chrono::milliseconds> time_limit;
    // Ends the request early (shutdown); the request then fails as a network failure.
    std::stop_token stop;
};

// A request on the path; the path's segments must already be encoded.
PanelRequest panel_request(std::string method, std::string path);
void with_query_pair(PanelRequest& request, std::string name, std::string value);
void with_query_pairs(PanelRequest& request, std::pair<std::string, std::string> first,
    std::pair<std::string, std::string> second);
void with_json_body(PanelRequest& request, const nlohmann::ordered_json& body);

// Sends the request to `origin` + path and reads the answer: the body's JSON value (after any
// byte-order marks; an empty body is null), or the failure its status or transport gives.
// Never retries and never logs. An empty origin sends nothing and fails as NO_SERVICE_TEXT.
[[nodiscard]] Result<nlohmann::json, PanelError> panel_send_to(
    std::string_view origin, const PanelRequest& request);

// panel_send_to with the origin read from the settings.
[[nodiscard]] Result<nlohmann::json, PanelError> panel_send(
    const AccountState& state, const PanelRequest& request);

// A successful answer with the length of the body it was read from, for callers that bound
// what they hold.
struct PanelAnswer {
    nlohmann::json value;
    std::size_t body_bytes = 0;
};

// panel_send_to, keeping the body's length.
[[nodiscard]] Result<PanelAnswer, PanelError> panel_exchange_with(
    std::string_view origin, const PanelRequest& request);
// panel_send, keeping the body's length.
[[nodiscard]] Result<PanelAnswer, PanelError> panel_exchange(
    const AccountState& state, const PanelRequest& request);

} // namespace vexa::account
