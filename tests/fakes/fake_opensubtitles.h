// A loopback subtitle service over HTTPS (the test CA), answering the REST API's sign-in,
// search, download link, account information and sign-out from the recorded answers in the
// shared test data (opensubtitles/_index.json), rewritten where they point outside: the
// sign-in's base_url names this fake, its tokens are JSON Web Tokens with an expiry the test
// chooses, and download links lead back to it. Every request must carry API_KEY, else it is
// answered 403 as the service does. Also a second host whose TLS always fails, for the
// fallback to the default API host. Tests script other answers through server().route().
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

namespace vexa::test {

// A listener on 127.0.0.1 that answers every connection with bytes that are no TLS and
// closes it: every secure connection to it fails in the handshake. It counts connections.
class BrokenTlsServer {
public:
    BrokenTlsServer();
    ~BrokenTlsServer();
    BrokenTlsServer(const BrokenTlsServer&) = delete;
    BrokenTlsServer& operator=(const BrokenTlsServer&) = delete;

    std::uint16_t port() const { return m_port; }
    int connections() const { return m_connections.load(); }

private:
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_connections { 0 };
    std::jthread m_thread;
};

// A port on 127.0.0.1 that speaks two schemes: a connection that opens with TLS is handed on
// to an HTTPS server on another port, and a plain HTTP request is answered here ({} with
// status 200) and kept. So https://127.0.0.1:P and http://127.0.0.1:P differ only in scheme,
// and a test sees what a client sends in the clear after a redirect from one to the other.
class SharedSchemePort {
public:
    explicit SharedSchemePort(std::uint16_t tls_port);
    ~SharedSchemePort();
    SharedSchemePort(const SharedSchemePort&) = delete;
    SharedSchemePort& operator=(const SharedSchemePort&) = delete;

    // "127.0.0.1:P".
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    // The heads (request line and header lines) of the plain requests, oldest first.
    std::vector<std::string> plain_heads() const;

private:
    void serve(std::stop_token stop, int client);

    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::uint16_t m_tls_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads; // inside m_mutex
    std::vector<std::jthread> m_connections; // the accepting thread's only
    std::jthread m_thread;
};

class FakeOpenSubtitles {
public:
    static constexpr const char* API_KEY = "VexaTest0123456789abcdefABCDEFgh";
    static constexpr const char* USERNAME = "vexa-tester";
    static constexpr const char* PASSWORD = "open sesame ";

    FakeOpenSubtitles();

    // "127.0.0.1:P": the host the settings name by default.
    std::string host() const;
    // "localhost:P": the same server under a name that differs byte for byte.
    std::string localhost_host() const;
    // "127.0.0.1:Q" of the host whose TLS fails.
    std::string broken_host() const;
    std::string origin() const { return m_server.origin(); }
    FakeHttpServer& server() { return m_server; }
    BrokenTlsServer& broken() { return m_broken; }

    // The settings that point the program at this fake, as setting key → JSON string value.
    nlohmann::json settings() const;

    // The `exp` of the tokens that sign-ins hand out (default: a day from now).
    void set_token_expiry(std::int64_t exp_unix_s);
    // The base_url that sign-ins answer (default: host()).
    void set_base_url(std::string base_url);
    // What the download link of a file id answers (default: a small SubRip file).
    void serve_file(std::int64_t file_id, FakeReply reply);

    // The requests to one API path ("login", "subtitles", "download", …).
    std::vector<FakeRequest> api_requests(std::string_view path) const;

    // A JSON Web Token whose payload carries this expiry (unsigned for the client's purposes).
    static std::string make_jwt(std::int64_t exp_unix_s);
    // A recorded answer by file name ("login_200_redacted.json").
    static nlohmann::json fixture(const std::string& file);
    // The SubRip text served for a file id without a scripted answer.
    static std::string default_subtitle(std::int64_t file_id);

    struct State;

private:
    FakeHttpServer m_server { FakeHttpServer::Tls::Trusted };
    BrokenTlsServer m_broken;
    std::shared_ptr<State> m_state;
};

} // namespace vexa::test
