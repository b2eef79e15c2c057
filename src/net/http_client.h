// The program's HTTP clients. Three process-wide clients serve playlist and guide downloads
// (http_client), the Xtream-codes API and pictures (build_http_client) and the maker's
// service (http_client_2, https only); areas that need other limits build their own
// HttpClient. Every request is blocking: call it from a plain thread or the blocking pool,
// never from the GTK main thread or an async worker. A client may be used by any number of
// threads at once; a response belongs to the thread that reads it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/net_error.h"
#include "util/expected.h"

namespace vexa::net {

// Sent unless a request sets its own: some providers key on this exact text.
inline constexpr std::string_view USER_AGENT = "VexaPlayer/0.1 (Macintosh; Desktop)";

enum class Schemes { HttpAndHttps, HttpsOnly };

// The decoded body size no response may pass, whichever client sends it.
inline constexpr std::uint64_t MAX_BODY_BYTES = 1'073'741'824;

struct ClientOptions {
    // Name lookup, TCP connection and TLS handshake must finish within this.
    std::chrono::milliseconds connect_timeout { 30'000 };
    // The response head must arrive within this; a whole-body read gets the same limit
    // again, and a body read in pieces gets it for each piece.
    std::chrono::milliseconds response_timeout { 300'000 };
    // The whole request, head and body, must finish within this however steadily the bytes
    // come: a server that sends a byte now and then must not hold a download for ever.
    std::chrono::milliseconds total_timeout { 300'000 };
    // The most body bytes a response may deliver, counted after decoding: a small gzip body
    // may inflate a thousandfold. A longer body fails.
    std::uint64_t max_body_bytes = MAX_BODY_BYTES;
    // Redirects followed automatically; one more than this fails the request.
    long max_redirects = 10;
    // Off: a redirect is the final response, for callers that must decide per hop which
    // headers may go to the next host.
    bool follow_redirects = true;
    // An idle connection older than this is not reused (curl's own limit when none is set).
    std::optional<std::chrono::seconds> max_idle;
    Schemes schemes = Schemes::HttpAndHttps;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET"; // GET, POST, HEAD, PUT, DELETE, ...
    std::string url; // absolute http(s) address
    // Appended to the address as "name=value", both percent-encoded, after any query it has.
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<HttpHeader> headers; // a "User-Agent" here replaces the client's
    std::string body; // sent when not empty (and always for POST)
    // A shorter limit than the client's response time-out, for this request only.
    std::optional<std::chrono::milliseconds> response_timeout;
    // Either of these ends the request and any body read in progress with a Cancelled error.
    // The flag (when given) must outlive the response; it is polled every few milliseconds.
    std::stop_token stop;
    const std::atomic<bool>* cancel_flag = nullptr;
};

// The headers of one response; lookups ignore the letter case of the name.
struct HttpHeaders {
    std::vector<HttpHeader> entries;

    // The first value of the header, or nothing.
    std::optional<std::string_view> find(std::string_view name) const;
};

struct HttpTransfer;

// A response whose head has arrived and whose body is read on demand. Move-only. Destroying
// it before the body has been read to the end drops the connection.
class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    std::uint16_t status() const;
    bool is_success() const { return status() >= 200 && status() <= 299; }
    // The address that answered, after redirects (not redacted: don't put it in a text).
    const std::string& url() const;
    const HttpHeaders& headers() const;
    // The exact length of the body that read_some() delivers, when the server announced it
    // and the body is not compressed on the wire.
    std::optional<std::uint64_t> content_length() const;

    // The next piece of the body, at most max_bytes long; an empty piece means the body is
    // complete. The view stays valid until the next call on this response. Reading piece by
    // piece keeps memory flat: the transfer pauses while about a mebibyte waits unread.
    [[nodiscard]] Result<std::string_view, NetError> read_some(std::size_t max_bytes = 64 * 1024);
    // The whole (rest of the) body. A body longer than max_bytes fails.
    [[nodiscard]] Result<std::string, NetError> read_all(std::size_t max_bytes);
    // Hands the body to `sink` piece by piece until it ends or `sink` returns false.
    [[nodiscard]] Result<void, NetError> read_each(
        const std::function<bool(std::string_view piece)>& sink, std::size_t piece_bytes = 64 * 1024);

    // The failure that reports this response's status (for friendly_network_error).
    NetError status_error() const;

private:
    friend class HttpClient;
    explicit HttpResponse(std::unique_ptr<HttpTransfer> transfer);

    std::unique_ptr<HttpTransfer> m_transfer;
};

// A response read whole.
struct FetchedResponse {
    std::uint16_t status = 0;
    std::string url; // after redirects; not redacted
    HttpHeaders headers;
    std::string body;
};

class HttpClient {
public:
    explicit HttpClient(ClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const ClientOptions& options() const { return m_options; }

    // Sends the request and waits for the head of the final response (redirects followed).
    // Any status is a success here; see HttpResponse::is_success().
    [[nodiscard]] Result<HttpResponse, NetError> send(const HttpRequest& request) const;

    // Sends the request and reads the whole body, at most max_body_bytes of it. Any status
    // is a success here.
    [[nodiscard]] Result<FetchedResponse, NetError> fetch(
        const HttpRequest& request, std::size_t max_body_bytes) const;

    struct Pool;

private:
    ClientOptions m_options;
    std::shared_ptr<Pool> m_pool; // idle connections, shared with live responses
};

// The shared clients, each built on its first use and kept for the life of the process.
// Limits: connect, response, whole request, redirects.
HttpClient& http_client(); // playlist and guide downloads: 30 s, 300 s, 300 s, 10 redirects
HttpClient& build_http_client(); // Xtream-codes API, pictures: 20 s, 120 s, 120 s, 10 redirects
HttpClient& http_client_2(); // the maker's service: 20 s, 120 s, 120 s, 5 redirects, https only

ClientOptions http_client_options();
ClientOptions build_http_client_options();
ClientOptions http_client_2_options();

// Ends every request in progress, and fails every later one, with a Cancelled error: the
// process is shutting down, and a slow server must not hold it for its time-outs. There is
// no way back; call it only on the way out of the process.
void cancel_all_requests();

// Trusts the certificates in this PEM file in place of the system's roots, for every client
// and request from now on; an empty path restores the system's roots. Certificate checking
// stays on. Test programs and vexa-dev set it from their environment, so that a test can
// start them against a loopback server with its own test CA; the installed application
// never does.
void set_trusted_ca_file_for_testing(std::string path);

// Caps the connect, response and whole-request time-outs of every client (0 removes the
// cap), so that tests of time-outs on the shared clients finish quickly.
void cap_timeouts_for_testing(std::chrono::milliseconds cap);

} // namespace vexa::net
