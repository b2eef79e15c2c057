// The one client of the subtitle service's REST API: where it lives (settings), how a call is
// built (address, headers, form-encoded query, JSON body), sent (one retry on connection
// failures, redirects followed without handing the key or the token to another host), and how
// statuses and transport failures become sentences for the user; plus the repeat of a call on
// the default API host when a secure connection to an account's host cannot be made.
// Blocking: call from the blocking pool. Logs carry only failure texts, never the API key, a
// token or a request body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/app_state.h"
#include "net/http_client.h"
#include "subtitles/subtitles_error.h"
#include "util/expected.h"

namespace vexa::subtitles {

using Json = nlohmann::json;

inline constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::subtitles::opensubtitles";
inline constexpr std::string_view OS_USER_AGENT = "VexaPlayer v1.0.4";

// The setting keys (each a JSON string) that say where the service is and who this program is
// to it. Each is empty by default: without an API host and key the service is not configured,
// and nothing is ever sent to it.
inline constexpr std::string_view API_HOST_SETTING = "opensubtitles_api_host";
inline constexpr std::string_view API_KEY_SETTING = "opensubtitles_api_key";
inline constexpr std::string_view WEB_HOST_SETTING = "opensubtitles_web_host";

struct OsService {
    std::string api_host; // the default API host: a host name (and port), no scheme or path
    std::string api_key;
    std::string web_host; // the service's web site, for the page's sign-up link

    bool configured() const { return !api_host.empty() && !api_key.empty(); }
};

// The settings as stored, trimmed; a missing or unreadable one is empty.
OsService load_os_service(const data::AppState& st);

// What a call answers while the service is not configured; nothing is sent.
SubtitleError not_configured_error();

enum class OsMethod { Get, Post, Delete };

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct OsRequest {
    std::string host;
    OsMethod method = OsMethod::Get;
    std::string path; // after "/api/v1/"
    QueryPairs query; // sent in this order
    std::optional<std::string> token; // sent as a bearer token
    std::optional<Json> body; // sent as JSON
    std::string label; // names the operation in fallback texts ("Sign in failed")
};

// "https://{host}/api/v1/{path}", the query form-encoded in order (space as "+"), the Api-Key,
// Accept and User-Agent headers, the bearer token and the JSON body when given.
net::HttpRequest os_build_request(const OsService& service, const OsRequest& request);

// One call with at most one retry: the answer's JSON, or the SubtitleError of the status or
// the transport failure.
Result<Json, SubtitleError> os_request(const OsService& service, const OsRequest& request);

// os_request, repeated once on the default API host when the host given is another one and
// no secure connection could be made to it.
Result<Json, SubtitleError> os_request_with_fallback(const OsService& service, const OsRequest& request);

// A transport failure as the user sees it (status 0); logs a warning with the failure's text.
SubtitleError os_network_error_message(const net::NetError& error);

// An error status of the request named `label` as the user sees it: the status's sentence
// (400 and 406 give the service's own message when it sent one), else "{label} ({status})."
// or the service's message.
SubtitleError os_status_error(std::uint16_t status, const std::optional<Json>& value, std::string_view label);

// The host part of a sign-in reply's base_url; empty → the default API host.
std::string normalize_base_url(std::string_view base_url, std::string_view default_host);

// The process's client of the service: 30 s to connect, 30 s for the head and again for the
// body, redirects followed by the callers below (at most 10), idle connections reused.
const net::HttpClient& opensubtitles_client();

// Whether `url` is an absolute http or https address with a host that a transfer can take.
bool is_web_address(const std::string& url);

// A GET of `url` through the shared client without the service's headers, with the client's
// one retry and redirects followed; only web addresses (is_web_address) are fetched, and any
// other fails at once. The body is read by the caller.
Result<net::HttpResponse, net::NetError> os_fetch(const std::string& url);

} // namespace vexa::subtitles
