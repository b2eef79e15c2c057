/*
 * Answers a subtitle client's REST calls from recorded JSON over loopback sockets. The constructor
 * loads the recordings once and then registers routes whose handlers share one State: its mutex
 * covers the values tests change while the server runs, and the recordings are read without it
 * because they stay fixed once loaded. Two more listeners work below HTTP on raw sockets: one
 * spoils TLS handshakes, the other tells TLS from plain HTTP by a connection's first byte. Both
 * poll in short waits, so that their destructors can stop and join the thread before closing the
 * listening socket.
 */
#include "fakes/fake_opensubtitles.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_support.h"

namespace vexa::test {
namespace {

using nlohmann::json;

constexpr std::string_view API = "/api/v1/";

// The search parameters that name what is searched: a recording that lacks one the request
// carries answers another question.
constexpr std::string_view IDENTIFYING[] = { "imdb_id", "tmdb_id", "parent_imdb_id", "parent_tmdb_id",
    "query", "moviehash", "season_number", "episode_number", "year" };

// The params are stored decoded, so they compare directly with a request's decoded parameters
// whatever escaping either side used.
struct Recording {
    std::string file;
    std::map<std::string, std::string> params;
};

// Undoes form encoding: "a+b%2Fc" becomes "a b/c". A '%' with fewer than two characters after it
// is copied as it stands.
std::string decode_form(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The inverse of decode_form: "a b/c" becomes "a+b%2Fc". Bytes outside ASCII are escaped one by
// one, so a two-byte UTF-8 letter yields two escapes.
std::string encode_form(std::string_view text)
{
    std::string out;
    for (const char ch : text) {
        // std::isalnum is undefined for negative values, which a plain char can hold for bytes
        // from 0x80 up.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*')
            out.push_back(ch);
        else if (c == ' ')
            out.push_back('+');
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Keeps the index entries that are GET requests with a query on a path ending in "/subtitles" and
// that name a file. The file itself is read only when a search picks it.
std::vector<Recording> load_searches()
{
    std::vector<Recording> searches;
    for (const auto& entry : json::parse(read_file(testdata("opensubtitles/_index.json")))) {
        if (!entry["file"].is_string() || entry["method"] != "GET")
            continue;
        const std::string uri = entry["uri"];
        if (uri.find("/subtitles?") == std::string::npos)
            continue;
        Recording recording { entry["file"], {} };
        // A view into uri, which outlives the loop below; decode_form copies what is kept.
        std::string_view query = std::string_view(uri).substr(uri.find('?') + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            const auto eq = pair.find('=');
            recording.params[decode_form(pair.substr(0, eq))] = decode_form(pair.substr(eq + 1));
            // For "a=1&b=2" the first round takes "a=1" and drops four characters with the '&';
            // the second finds no '&', takes "b=2" and empties the view, which ends the loop.
            query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        }
        searches.push_back(std::move(recording));
    }
    return searches;
}

// Encodes with the URL alphabet and no padding, as the parts of a JSON Web Token require.
std::string base64url(std::string_view bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The length sodium asks for includes a terminating NUL: two input bytes need a buffer of four
    // for three characters. The NUL must go, or it would end up inside the token.
    out.resize(std::strlen(out.c_str()));
    return out;
}

FakeReply refused_key()
{
    return FakeReply::json(R"({"message":"You cannot consume this service","status":403})", 403);
}

// An absent header gives an empty optional, which never equals the key, so a missing key and a
// wrong one are refused alike.
bool has_key(const FakeRequest& request)
{
    return request.header("Api-Key") == FakeOpenSubtitles::API_KEY;
}

// A socket listening on an ephemeral port of 127.0.0.1, and that port.
int listen_on_loopback(std::uint16_t& port, std::string_view who)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then writes the
    // chosen port back into this same struct.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(socket, 16) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return socket;
}

// The next connection, or -1 when none came within a short while (so a stop is seen).
int accept_awhile(int socket)
{
    // A timeout and a poll error both give -1, and the callers then look at their stop token
    // again, so a stop is noticed within about 50 ms.
    pollfd waiting { socket, POLLIN, 0 };
    if (::poll(&waiting, 1, 50) <= 0)
        return -1;
    return ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace

BrokenTlsServer::BrokenTlsServer()
{
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns: the connection waits in the backlog until it is accepted.
    m_socket = listen_on_loopback(m_port, "broken TLS server");
    m_thread = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const int client = accept_awhile(m_socket);
            if (client < 0)
                continue;
            // Counted before the answer goes out, so a client that has seen its handshake fail is
            // already in the count.
            ++m_connections;
            // A TLS client reads 'H' (0x48) where a record type belongs and gives up.
            constexpr std::string_view NOT_TLS = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
            (void)::send(client, NOT_TLS.data(), NOT_TLS.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    });
}

BrokenTlsServer::~BrokenTlsServer()
{
    // The thread must have ended before the socket is closed, since it would otherwise poll a
    // descriptor number that may by then belong to something else.
    m_thread.request_stop();
    m_thread.join();
    ::close(m_socket);
}

namespace {

// Sends all of `bytes`; false when the peer has gone.
bool send_all(int socket, const char* bytes, std::size_t size)
{
    while (size > 0) {
        // send may take only part of the bytes, so the loop moves on by what was taken.
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Copies bytes both ways between two sockets until either side closes or the test ends.
void pump(std::stop_token stop, int a, int b)
{
    std::vector<char> buffer(64 * 1024);
    while (!stop.stop_requested()) {
        pollfd both[2] = { { a, POLLIN, 0 }, { b, POLLIN, 0 } };
        if (::poll(both, 2, 50) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors count as readable, so that the recv below reports the end and
            // the pump returns instead of spinning on poll.
            if ((both[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t got = ::recv(both[i].fd, buffer.data(), buffer.size(), 0);
            // With two entries, 1 - i is the other socket: what arrives on a (index 0) goes to b
            // (index 1), and the reverse.
            if (got <= 0 || !send_all(both[1 - i].fd, buffer.data(), static_cast<std::size_t>(got)))
                return;
        }
    }
}

} // namespace

// One thread accepts and starts a further thread for each connection, because a TLS connection
// occupies its thread for as long as it is open. The accepted socket then belongs to serve, which
// closes it on every path.
SharedSchemePort::SharedSchemePort(std::uint16_t tls_port)
    : m_tls_port(tls_port)
{
    m_socket = listen_on_loopback(m_port, "shared scheme port");
    m_thread = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const int client = accept_awhile(m_socket);
            if (client >= 0)
                m_connections.emplace_back([this, client](std::stop_token own) { serve(own, client); });
        }
        // Asking all connections to stop first lets them wind down together; clear() then joins
        // them one by one, so no serve call outlives the accepting thread.
        for (auto& connection : m_connections)
            connection.request_stop();
        m_connections.clear();
    });
}

SharedSchemePort::~SharedSchemePort()
{
    // The join also covers the connection threads, which the accepting thread joins before it
    // ends; they use members of this object.
    m_thread.request_stop();
    m_thread.join();
    ::close(m_socket);
}

std::vector<std::string> SharedSchemePort::plain_heads() const
{
    std::lock_guard lock(m_mutex);
    return m_heads;
}

// Decides by the first byte where a connection goes: through to the TLS server untouched, or into
// the short plain HTTP exchange below.
void SharedSchemePort::serve(std::stop_token stop, int client)
{
    pollfd waiting { client, POLLIN, 0 };
    // Only a timeout (0) repeats the wait; data, a hang-up or an error goes on to the recv.
    while (!stop.stop_requested() && ::poll(&waiting, 1, 50) == 0) { }
    unsigned char first = 0;
    // MSG_PEEK leaves the byte in the socket, so the TLS server still gets the whole handshake and
    // a plain head keeps its first letter.
    if (stop.stop_requested() || ::recv(client, &first, 1, MSG_PEEK) != 1) {
        ::close(client);
        return;
    }
    // The record type that opens a TLS connection; a plain "GET" starts with 0x47 instead.
    constexpr unsigned char TLS_HANDSHAKE = 0x16;
    if (first == TLS_HANDSHAKE) {
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_tls_port);
        // When the TLS server cannot be reached, the client's connection is just closed.
        if (upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            pump(stop, client, upstream);
        if (upstream >= 0)
            ::close(upstream);
        ::close(client);
        return;
    }
    std::string head;
    char buffer[4096];
    while (!stop.stop_requested() && head.find("\r\n\r\n") == std::string::npos) {
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        // A client that leaves early ends the reading, and what it sent so far is still recorded.
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    {
        // Recorded before the answer is sent, so a test whose client has the answer finds the head
        // in plain_heads().
        std::lock_guard lock(m_mutex);
        // Cuts off body bytes that came in the same read; without a blank line the whole text is
        // kept.
        m_heads.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    constexpr std::string_view ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                        "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    send_all(client, ANSWER.data(), ANSWER.size());
    ::close(client);
}

// The route handlers hold it by shared_ptr, since m_state is destroyed before m_server and a
// request may still be running then.
struct FakeOpenSubtitles::State {
    std::mutex mutex;
    std::int64_t token_exp = 0; // inside mutex
    std::string base_url; // inside mutex
    std::map<std::int64_t, FakeReply> files; // inside mutex
    std::vector<Recording> searches; // read-only
};

FakeOpenSubtitles::FakeOpenSubtitles()
    : m_state(std::make_shared<State>())
{
    m_state->token_exp = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()
        + 86400;
    m_state->base_url = host();
    // Must come before the routes are added: the server is already running, and the search handler
    // reads this list without the lock.
    m_state->searches = load_searches();
    const std::string origin = m_server.origin();
    auto state = m_state;

    m_server.route("/api/v1/login", [state](const FakeRequest& request) {
        if (!has_key(request))
            return refused_key();
        // Parsing without exceptions turns malformed JSON into a discarded value, which is no
        // object and so gets the 401 below.
        const json body = json::parse(request.body, nullptr, false);
        // The comparison is exact, and PASSWORD ends in a space, so a client that trims its input
        // is refused.
        if (!body.is_object() || body.value("username", "") != USERNAME
            || body.value("password", "") != PASSWORD)
            return FakeReply::json(fixture("login_401_bad_password.json").dump(), 401);
        json reply = fixture("login_200_redacted.json");
        std::lock_guard lock(state->mutex);
        reply["token"] = make_jwt(state->token_exp);
        reply["base_url"] = state->base_url;
        return FakeReply::json(reply.dump());
    });
    m_server.route("/api/v1/subtitles", [state](const FakeRequest& request) {
        if (!has_key(request))
            return refused_key();
        // The service sends a first page's address to the same address without "page".
        if (request.param("page") == "1") {
            // The parameters come from a map sorted by name, so "?query=a+b&page=1&languages=en"
            // redirects to "?languages=en&query=a+b". With "page" alone, no '?' is added.
            std::string target = "/api/v1/subtitles";
            char separator = '?';
            for (const auto& [name, value] : request.params) {
                if (name == "page")
                    continue;
                target += separator + encode_form(name) + "=" + encode_form(value);
                separator = '&';
            }
            return FakeReply::redirect(target, 301);
        }
        // A recording fits when the request carries all its parameters with equal values, and the
        // one with the most wins: for query=x and languages=en, a recording of both scores 2 and
        // beats one of query alone with 1. Equal scores keep the earlier recording.
        const Recording* best = nullptr;
        int best_score = -1;
        for (const auto& recording : state->searches) {
            bool fits = true;
            int score = 0;
            for (const auto& [name, value] : recording.params) {
                if (request.param(name) == value)
                    ++score;
                else
                    fits = false;
            }
            // A request for query=x with season_number=2 must not get the recording of query=x
            // alone, while an extra parameter that identifies nothing, such as languages, does no
            // harm.
            for (const auto name : IDENTIFYING)
                if (request.param(name) && !recording.params.contains(std::string(name)))
                    fits = false;
            if (fits && score > best_score) {
                best = &recording;
                best_score = score;
            }
        }
        // A search that nothing fits is answered with a recorded empty result and status 200, not
        // an error.
        return FakeReply::json(
            read_file(testdata("opensubtitles/" + (best ? best->file : "search_no_results.json"))));
    });
    m_server.route("/api/v1/download", [origin](const FakeRequest& request) {
        if (!has_key(request))
            return refused_key();
        const json body = json::parse(request.body, nullptr, false);
        // The id must be a JSON integer; "12" in quotes gets the 400.
        if (!body.is_object() || !body.contains("file_id") || !body["file_id"].is_number_integer())
            return FakeReply::json(R"({"message":"Invalid file_id","status":400})", 400);
        json reply = fixture("download_200_redacted.json");
        reply["link"]
            = fmt::format("{}/files/subtitle?file_id={}", origin, body["file_id"].get<std::int64_t>());
        return FakeReply::json(reply.dump());
    });
    m_server.route("/files/subtitle", [state](const FakeRequest& request) {
        // This route asks for no key, unlike the API ones, and a link without an id counts as file
        // 0.
        const std::int64_t id = std::stoll(request.param("file_id").value_or("0"));
        // Held until the scripted reply has been copied out, because serve_file may replace it at
        // the same time.
        std::lock_guard lock(state->mutex);
        if (const auto found = state->files.find(id); found != state->files.end())
            return found->second;
        return FakeReply::text(default_subtitle(id));
    });
    m_server.route("/api/v1/infos/user", [](const FakeRequest& request) {
        if (!has_key(request))
            return refused_key();
        const auto authorization = request.header("Authorization");
        // A token's first part is encoded JSON starting with {", which gives "ey" in base64. Only
        // this prefix is checked, so an expired token still passes here.
        if (!authorization || !authorization->starts_with("Bearer ey"))
            return FakeReply::json(R"({"message":"You have to be logged in","status":401})", 401);
        return FakeReply::json(fixture("infos_user_redacted.json").dump());
    });
    m_server.route("/api/v1/logout", [](const FakeRequest& request) {
        if (!has_key(request))
            return refused_key();
        return FakeReply::json(R"({"message":"token successfully destroyed","status":200})");
    });
    m_server.route("/en/users/sign_up", FakeReply::text("<!doctype html><title>Sign up</title>"));
}

std::string FakeOpenSubtitles::host() const
{
    return "127.0.0.1:" + std::to_string(m_server.port());
}

std::string FakeOpenSubtitles::localhost_host() const
{
    return "localhost:" + std::to_string(m_server.port());
}

std::string FakeOpenSubtitles::broken_host() const
{
    return "127.0.0.1:" + std::to_string(m_broken.port());
}

json FakeOpenSubtitles::settings() const
{
    return {
        { "opensubtitles_api_host", host() },
        { "opensubtitles_api_key", API_KEY },
        { "opensubtitles_web_host", host() },
    };
}

// Affects later sign-ins only; tokens already handed out keep their expiry.
void FakeOpenSubtitles::set_token_expiry(std::int64_t exp_unix_s)
{
    std::lock_guard lock(m_state->mutex);
    m_state->token_exp = exp_unix_s;
}

void FakeOpenSubtitles::set_base_url(std::string base_url)
{
    std::lock_guard lock(m_state->mutex);
    m_state->base_url = std::move(base_url);
}

void FakeOpenSubtitles::serve_file(std::int64_t file_id, FakeReply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->files[file_id] = std::move(reply);
}

std::vector<FakeRequest> FakeOpenSubtitles::api_requests(std::string_view path) const
{
    // API ends in a slash, so `path` comes without one: "login" looks up "/api/v1/login".
    return m_server.requests_for(std::string(API) + std::string(path));
}

// The third part is encoded fixed text rather than a computed signature, so the token can be
// decoded but not verified.
std::string FakeOpenSubtitles::make_jwt(std::int64_t exp_unix_s)
{
    const std::string payload = json { { "sub", "vexa-tester" }, { "exp", exp_unix_s } }.dump();
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload) + "."
        + base64url("signed-by-test");
}

json FakeOpenSubtitles::fixture(const std::string& file)
{
    return json::parse(read_file(testdata("opensubtitles/" + file)));
}

std::string FakeOpenSubtitles::default_subtitle(std::int64_t file_id)
{
    return fmt::format("1\r\n00:00:01,000 --> 00:00:03,000\r\nSubtitle {} &amp; friends\r\n\r\n", file_id);
}

} // namespace vexa::test
