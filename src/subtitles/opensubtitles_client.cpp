/*
 * Talks to the OpenSubtitles web service and turns whatever goes wrong into a message for the user
 * plus a status. A call to the API is built from the stored settings, sent with at most one
 * repeat, followed through redirects by hand, and its answer parsed as JSON. Plain downloads take
 * the same sending path, without the key or token. All requests share one HTTP client, created on
 * first use. Status 0 in an error means that no complete answer arrived, and the fallback to the
 * default API host depends on it.
 */
#include "subtitles/opensubtitles_client.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "data/settings_store.h"
#include "diagnostics/log.h"
#include "util/ascii_case.h"
#include "util/json_depth.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::subtitles {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds RETRY_PAUSE { 400 };
constexpr int MAX_REDIRECTS = 10;
// Answers of the API are small JSON documents and subtitle files a few hundred kilobytes;
// a body past this is no answer of the service.
constexpr std::uint64_t MAX_RESPONSE_BYTES = 32ull * 1024 * 1024;

// Replaces the field only when the setting holds a JSON string, so the caller's default survives a
// missing setting or a failed read. A stored blank string does replace it, with an empty one.
void apply_setting(data::Connection& db, std::string_view key, std::string& field)
{
    auto stored = data::load_setting(db, key);
    if (!stored || !*stored)
        return;
    // With exceptions switched off, malformed JSON gives a discarded value, which is not a string
    // and therefore leaves the field alone.
    const auto value = Json::parse(**stored, nullptr, false);
    if (value.is_string())
        field = std::string(util::trim_white_space(value.get_ref<const std::string&>()));
}

bool is_form_safe(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-'
        || c == '.' || c == '_';
}

// application/x-www-form-urlencoded, as web forms send it.
void append_form_encoded(std::string& out, std::string_view text)
{
    constexpr char HEX[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // Without the unsigned cast a byte above 0x7F could be negative where char is signed, and
        // the shift below would index outside HEX. The two bytes C3 A9 come out as "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (is_form_safe(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
}

// "http" or "https" from the start of an absolute web address, lower-cased; else empty.
std::string web_scheme(std::string_view url)
{
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return {};
    std::string scheme = util::lower_ascii(url.substr(0, colon));
    return scheme == "http" || scheme == "https" ? scheme : std::string();
}

// Whether a reference starts with a scheme of its own ("file:", "data:", "https:"), which makes
// it absolute whatever follows the colon.
bool has_scheme(std::string_view reference)
{
    const auto colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(reference[0]))
        return false;
    // A character outside the scheme alphabet before the colon makes the reference relative:
    // "sub/12:30.srt" has a "/" there, so its colon belongs to the path.
    return std::all_of(reference.begin() + 1, reference.begin() + static_cast<std::ptrdiff_t>(colon),
        [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

// The origin of an absolute address: its scheme and authority ("host:port", user part
// included), lower-cased.
std::string origin_of(std::string_view url)
{
    // The comparison is textual. An address that spells out the default port and one that leaves
    // it out count as two origins, in which case the credentials are dropped.
    const auto start = url.find("://");
    if (start == std::string_view::npos)
        return {};
    const std::string_view rest = url.substr(start + 3);
    return util::lower_ascii(url.substr(0, start + 3))
        + util::lower_ascii(rest.substr(0, rest.find_first_of("/?#")));
}

// The address a Location header names, taken relative to the address that answered.
std::string resolve_location(std::string_view base, std::string_view location)
{
    // The base must be an absolute address with "://" in it; the offsets below are counted from
    // there. send_following meets this by passing the address it has just requested.
    if (has_scheme(location))
        return std::string(location);
    const auto scheme_end = base.find("://");
    // A reference starting with "//" names a new host and takes over only the scheme, so the base
    // is cut right after its colon. This must be tested before the single "/", which would match
    // too.
    if (location.starts_with("//"))
        return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
    const auto path_start = base.find('/', scheme_end + 3);
    const std::string_view origin = base.substr(0, path_start);
    if (location.starts_with("/"))
        return std::string(origin) + std::string(location);
    // A relative path replaces the last segment of the base path. With the base path "/a/b?x=1"
    // and the location "c", the query is cut first, then "b", giving "/a/c". Cutting the query
    // first keeps a "/" inside it from being taken for the last one of the path.
    std::string_view path = path_start == std::string_view::npos ? "/" : base.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    path = path.substr(0, path.rfind('/') + 1);
    return std::string(origin) + std::string(path) + std::string(location);
}

// Other 3xx statuses, such as 304, are handed to the caller as ordinary answers.
bool is_redirect(std::uint16_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool drops_on_other_origin(const net::HttpHeader& header)
{
    // Header names are case-insensitive, so "Api-Key" as os_build_request writes it has to match
    // as well.
    const std::string name = util::lower_ascii(header.name);
    return name == "api-key" || name == "authorization";
}

// Carries the decision about a repeat along with the error, because the kind alone does not settle
// it: a refused redirect has kind Other, as some transport failures do, but would only be refused
// again.
struct SendFailure {
    net::NetError error;
    bool retryable = false;
};

// The request's text and its causes, as logs and the transport rules read them.
std::string failure_text(const net::NetError& error)
{
    std::string text = error.description;
    for (const auto& cause : error.causes)
        text += ": " + cause;
    return text;
}

// Sends the request and follows up to ten redirects by hand, so that the service's key and
// the user's token stay with the origin they were meant for: a hop to another host, another
// port or another scheme (https to plain http on the same host sends them in the clear) goes
// without them. A 303, and a 301 or 302 answering a POST, continue as a GET without body.
Result<net::HttpResponse, SendFailure> send_following(net::HttpRequest request)
{
    // Taken once, from the address the credentials were meant for. The copy of the request is
    // changed along the way, so headers dropped on one hop stay dropped even if a later hop leads
    // back to this origin.
    const std::string first_origin = origin_of(request.url);
    for (int hop = 0;; ++hop) {
        auto sent = opensubtitles_client().send(request);
        if (!sent) {
            // Whatever fails before an answer arrives is a failure to connect or to send,
            // except for a time-out, which is never repeated.
            const bool retryable = sent.error().kind == net::NetErrorKind::Connect
                || sent.error().kind == net::NetErrorKind::Other;
            return std::unexpected(SendFailure { std::move(sent.error()), retryable });
        }
        // A redirect status without a Location cannot be followed and is returned as the answer.
        const auto location = sent->headers().find("Location");
        if (!is_redirect(sent->status()) || !location)
            return std::move(*sent);
        // Hop 0 is the original request, so ten redirects are followed with eleven sends, and a
        // redirect in the eleventh answer ends in this error.
        if (hop == MAX_REDIRECTS)
            return std::unexpected(
                SendFailure { net::make_net_error(net::NetErrorKind::Other, "too many redirects"), false });
        std::string next = resolve_location(request.url, *location);
        // is_web_address would refuse such an address too; testing the scheme first gives the log
        // a more exact reason.
        if (web_scheme(next).empty())
            return std::unexpected(SendFailure { net::make_net_error(net::NetErrorKind::Other,
                                                     "redirect to an address that is not http or https"),
                false });
        if (!is_web_address(next))
            return std::unexpected(SendFailure {
                net::make_net_error(net::NetErrorKind::Other, "redirect to an invalid address"), false });
        if (origin_of(next) != first_origin)
            std::erase_if(request.headers, drops_on_other_origin);
        const std::uint16_t status = sent->status();
        // 307 and 308 fall through and repeat the same method and body at the new address. A
        // DELETE changes to GET only on a 303.
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
            // The body is gone, so the header describing it must go as well.
            std::erase_if(request.headers, [](const net::HttpHeader& header) {
                return util::lower_ascii(header.name) == "content-type";
            });
        }
        request.url = std::move(next);
        // The Location carries its own query; pairs left from the first request do not belong to
        // the new address.
        request.query.clear();
    }
}

// One send and, for a failure to connect or to send, one more after a short pause.
Result<net::HttpResponse, net::NetError> send_with_retry(const std::function<net::HttpRequest()>& build)
{
    // Takes a builder instead of a request because send_following uses up and alters its copy; the
    // second try needs a fresh one with its original address, method and headers. Any HTTP answer
    // counts as success here, so a 503 is not repeated.
    auto first = send_following(build());
    if (first)
        return std::move(*first);
    if (first.error().error.kind == net::NetErrorKind::Timeout || !first.error().retryable)
        return std::unexpected(std::move(first.error().error));
    diagnostics::log_info(LOG_TARGET, "opensubtitles: retrying after {}", failure_text(first.error().error));
    std::this_thread::sleep_for(RETRY_PAUSE);
    auto second = send_following(build());
    if (second)
        return std::move(*second);
    // The caller sees the second failure; the first one is only in the log.
    return std::unexpected(std::move(second.error().error));
}

std::string_view method_text(OsMethod method)
{
    switch (method) {
    case OsMethod::Get:
        return "GET";
    case OsMethod::Post:
        return "POST";
    case OsMethod::Delete:
        return "DELETE";
    }
    // Reached only by a value outside the enumeration.
    return "GET";
}

// The service's own message: a non-blank string member `message` of an object, untrimmed but
// shortened.
std::optional<std::string> service_message(const std::optional<Json>& value)
{
    // The value may be absent, when the body was no JSON, or an array or a plain string; only an
    // object can be searched for the member.
    if (!value || !value->is_object())
        return std::nullopt;
    const auto found = value->find("message");
    if (found == value->end() || !found->is_string())
        return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    if (util::trim_white_space(text).empty())
        return std::nullopt;
    return util::shorten_outside_text(text, util::MAX_SHOWN_OUTSIDE_CHARS);
}

} // namespace

SubtitleError os_status_error(std::uint16_t status, const std::optional<Json>& value, std::string_view label)
{
    const auto own = service_message(value);
    std::string message;
    // The service's own words are used for 400, 406 and statuses without a case here. 401, 403,
    // 429 and the 5xx range show a fixed text even if the service sent one. With the label
    // "Search" and no message, a 404 reads "Search (404)."
    if (status == 400)
        message = own.value_or(
            "Invalid request. Sign in with your OpenSubtitles username, not your e-mail address.");
    else if (status == 401)
        message = "OpenSubtitles sign-in expired or the username/password is incorrect.";
    else if (status == 403)
        message = "OpenSubtitles rejected this app or account. Check the API consumer settings.";
    else if (status == 406)
        message = own.value_or("The daily subtitle download limit has been reached.");
    else if (status == 429)
        message = "OpenSubtitles is receiving too many requests. Please wait and try again.";
    else if (status >= 500 && status <= 599)
        message = "OpenSubtitles is temporarily unavailable. Please try again later.";
    else
        message = own.value_or(fmt::format("{} ({}).", label, status));
    return { std::move(message), status };
}

// Does not fail: when the database cannot be opened, the service keeps its built-in values. Each
// setting is applied by itself, so one that is missing does not affect the others.
OsService load_os_service(const data::AppState& st)
{
    OsService service;
    auto read = data::open_read_connection(st);
    if (!read)
        return service;
    apply_setting(*read, API_HOST_SETTING, service.api_host);
    apply_setting(*read, API_KEY_SETTING, service.api_key);
    apply_setting(*read, WEB_HOST_SETTING, service.web_host);
    return service;
}

SubtitleError not_configured_error()
{
    // The 503 is set locally, without a request. Being other than 0, it also keeps
    // os_request_with_fallback from trying a second host.
    return { "Online subtitles aren't available in this build of Vexa Player.", 503 };
}

net::HttpRequest os_build_request(const OsService& service, const OsRequest& request)
{
    net::HttpRequest built;
    built.method = std::string(method_text(request.method));
    // The path goes in as it is, so it must have no leading slash and already be fit for an
    // address. Only the query pairs are encoded: "query" with "a b" is appended as "?query=a+b".
    built.url = fmt::format("https://{}/api/v1/{}", request.host, request.path);
    for (std::size_t i = 0; i < request.query.size(); ++i) {
        built.url.push_back(i == 0 ? '?' : '&');
        append_form_encoded(built.url, request.query[i].first);
        built.url.push_back('=');
        append_form_encoded(built.url, request.query[i].second);
    }
    built.headers.push_back({ "Api-Key", service.api_key });
    built.headers.push_back({ "Accept", "application/json" });
    built.headers.push_back({ "User-Agent", std::string(OS_USER_AGENT) });
    // Only requests made for a signed-in user carry a token; the key above is sent either way.
    if (request.token)
        built.headers.push_back({ "Authorization", "Bearer " + *request.token });
    if (request.body) {
        built.headers.push_back({ "Content-Type", "application/json" });
        built.body = request.body->dump();
    }
    return built;
}

Result<Json, SubtitleError> os_request(const OsService& service, const OsRequest& request)
{
    if (!service.configured())
        return std::unexpected(not_configured_error());
    auto sent = send_with_retry([&] { return os_build_request(service, request); });
    if (!sent)
        return std::unexpected(os_network_error_message(sent.error()));
    const std::uint16_t status = sent->status();
    // Reading the body lies outside the retry: a connection lost at this point is reported at
    // once.
    auto body = sent->read_all(MAX_RESPONSE_BYTES);
    if (!body)
        return std::unexpected(os_network_error_message(body.error()));
    // An answer nested deeper than any real one counts as no JSON at all.
    std::optional<Json> value;
    // A body that does not parse is not yet an error. For a failed status the message is then
    // chosen without the service's words; only a successful status needs the JSON.
    if (auto parsed = util::parse_outside_json(*body))
        value = std::move(*parsed);
    if (status >= 200 && status <= 299) {
        // Covers an empty body as well as one that is not JSON. The 502 marks a bad answer, as
        // opposed to the 0 of no answer.
        if (!value)
            return std::unexpected(SubtitleError { fmt::format("{}: empty response.", request.label), 502 });
        return std::move(*value);
    }
    return std::unexpected(os_status_error(status, value, request.label));
}

Result<Json, SubtitleError> os_request_with_fallback(const OsService& service, const OsRequest& request)
{
    auto first = os_request(service, request);
    // A second try is made only when no answer came, the host was not already the default one, and
    // the failure was about TLS. The last test looks for words in the message that
    // os_network_error_message writes, so rewording "secure connection" there would switch the
    // fallback off.
    if (first || first.error().status != 0 || request.host == service.api_host
        || first.error().message.find("secure connection") == std::string::npos)
        return first;
    OsRequest again = request;
    again.host = service.api_host;
    return os_request(service, again);
}

// Sorts a transport failure by its kind and by words in its text, causes included. The order
// matters: a failed handshake can also arrive as a Connect failure, so the TLS words are tested
// before it; otherwise the user would be told to check the internet connection and the fallback
// host would not be tried.
SubtitleError os_network_error_message(const net::NetError& error)
{
    const std::string text = failure_text(error);
    diagnostics::log_warn(LOG_TARGET, "opensubtitles: request failed: {}", text);
    const std::string lower = util::lower_ascii(text);
    const auto holds = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    std::string message;
    if (error.kind == net::NetErrorKind::Timeout)
        message = "OpenSubtitles took too long to respond. Please try again.";
    // curl names TLS "SSL" in many of its texts.
    else if (holds("certificate") || holds("tls") || holds("handshake") || holds("ssl"))
        message = "Could not establish a secure connection to OpenSubtitles. Check the device date and time, "
                  "then try again.";
    else if (error.kind == net::NetErrorKind::Connect || holds("dns"))
        message = "Cannot reach OpenSubtitles. Check your internet connection.";
    else
        message = "Something went wrong while contacting OpenSubtitles.";
    // Status 0 tells callers that the failure came from the transport and not from the service.
    return { std::move(message), 0 };
}

std::string normalize_base_url(std::string_view base_url, std::string_view default_host)
{
    std::string_view text = util::trim_white_space(base_url);
    while (text.starts_with("https://"))
        text.remove_prefix(8);
    while (text.starts_with("http://"))
        text.remove_prefix(7);
    text = text.substr(0, text.find('/'));
    text = util::trim_white_space(text);
    return text.empty() ? std::string(default_host) : std::string(text);
}

const net::HttpClient& opensubtitles_client()
{
    // A local static is built once, even when several threads make the first call together.
    // Redirects are off in the client because send_following handles them; if the client followed
    // them itself, the check that drops the credentials would be bypassed.
    static const net::HttpClient client(net::ClientOptions {
        .connect_timeout = milliseconds(30'000),
        .response_timeout = milliseconds(30'000),
        .total_timeout = milliseconds(60'000),
        .max_body_bytes = MAX_RESPONSE_BYTES,
        .max_redirects = MAX_REDIRECTS,
        .follow_redirects = false,
        .max_idle = std::chrono::seconds(15),
        .schemes = net::Schemes::HttpAndHttps,
    });
    return client;
}

bool is_web_address(const std::string& url)
{
    // Needed before the parser, since curl also accepts schemes such as ftp.
    if (web_scheme(url).empty())
        return false;
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return false;
    bool usable = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* host = nullptr;
    // On success curl allocates the host string, which is released by curl_free below. That call
    // accepts a null pointer, so the paths where no host was read need no branch of their own.
    if (usable && curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK)
        usable = false;
    usable = usable && host != nullptr && host[0] != '\0';
    curl_free(host);
    curl_url_cleanup(parsed);
    return usable;
}

// Fetches a plain address without the key or a token. The status is not looked at and the body not
// yet read; both are left to the caller, so a 404 arrives here as a response and not as an error.
Result<net::HttpResponse, net::NetError> os_fetch(const std::string& url)
{
    if (web_scheme(url).empty())
        return std::unexpected(
            net::make_net_error(net::NetErrorKind::Other, "the address is not an http or https address"));
    if (!is_web_address(url))
        return std::unexpected(
            net::make_net_error(net::NetErrorKind::Other, "the address is not a valid URL"));
    return send_with_retry([&] {
        net::HttpRequest request;
        request.url = url;
        request.headers.push_back({ "User-Agent", std::string(OS_USER_AGENT) });
        return request;
    });
}

} // namespace vexa::subtitles
