// A scripted HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, for tests of
// anything that talks to a web service. It starts in the constructor and stops in the
// destructor; routes may be added and requests inspected from any thread while it runs.
// HTTPS servers present a certificate issued by a test CA made once per process, which the
// program's HTTP clients are told to trust; Tls::Untrusted presents a self-signed one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::test {

// What a route answers.
struct FakeReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "text/plain";
    // Sends the body gzip-compressed, with "Content-Encoding: gzip".
    bool gzip = false;
    // Sends the body without a length, in chunked transfer coding.
    bool chunked = false;
    // Waits this long before sending the head: a server that accepts but does not answer.
    std::chrono::milliseconds head_delay { 0 };
    // Sends the body in pieces of this many bytes with a pause before each piece after the first.
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_pause { 0 };
    // Closes the connection after this many body bytes (as sent on the wire), although the
    // head announced the whole body.
    std::optional<std::size_t> cut_after;
    // Runs on the server's thread once the body has reached cut_after, before the connection is
    // closed: a test holds the cut until the client has done what it must do first.
    std::function<void()> before_cut;
    // Answers a request with a "Range" header exactly as scripted (status, headers, body), in
    // place of the server's own 206 with the requested slice of the body.
    bool scripted_ranges = false;

    static FakeReply text(std::string body, int status = 200);
    static FakeReply json(std::string body, int status = 200);
    static FakeReply redirect(std::string location, int status = 302);
};

// A request as the server received it.
struct FakeRequest {
    std::string method;
    std::string path; // without the query
    std::string target; // path and query as sent
    std::multimap<std::string, std::string> params; // decoded query parameters
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of a header (letter case ignored), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> param(std::string_view name) const;
};

class FakeHttpServer {
public:
    enum class Tls { None, Trusted, Untrusted };
    using Handler = std::function<FakeReply(const FakeRequest&)>;

    explicit FakeHttpServer(Tls tls = Tls::None);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origin() const;
    // The origin followed by `path` (which starts with "/", and may carry a query).
    std::string url(std::string_view path) const;

    // Answers every method on `path` (matched exactly, query ignored) with `reply`, or with
    // what `handler` returns. A later route for the same path replaces the earlier one.
    // Paths without a route answer 404.
    void route(std::string path, FakeReply reply);
    void route(std::string path, Handler handler);
    // Answers every request whose path has no route (in place of the 404), for services whose
    // paths carry values.
    void fallback(Handler handler);
    // `prefix`/1 redirects to `prefix`/2 and so on: `hops` redirects, ending at `target`.
    void redirect_chain(const std::string& prefix, int hops, const std::string& target);

    // Every request received so far, oldest first.
    std::vector<FakeRequest> requests() const;
    // The requests received for one path.
    std::vector<FakeRequest> requests_for(std::string_view path) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// A port on 127.0.0.1 on which nothing listens, so that connecting is refused.
std::uint16_t closed_port();

// The PEM file of the process's test CA (created on first use, removed at exit).
const std::string& test_ca_file();

// The gzip form of `data`.
std::string gzip_compress(std::string_view data);

// `size` zero bytes compressed with `encoding` ("gzip" or "deflate", as HTTP names them),
// made without holding them: a body that inflates far beyond its length.
std::string compressed_zeros(std::uint64_t size, std::string_view encoding);

} // namespace vexa::test
