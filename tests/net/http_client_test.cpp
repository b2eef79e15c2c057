/*
 * Exercises the HTTP client against local fake servers: error texts, limits, redirects, what goes
 * over the wire, streaming, time-outs and cancellation. A request goes through send, which returns
 * once the head is in and leaves the body to be read in pieces or whole, or through fetch, which
 * covers head and body under one cap. Failures come back as a NetError, which
 * friendly_network_error turns into the text for the user. Tests that need other time-outs build
 * their own client from the shared options instead of changing a shared client.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "diagnostics/known_secrets.h"
#include "fakes/fake_http_server.h"
#include "net/curl_error.h"
#include "net/http_client.h"
#include "test_support.h"
#include "util/expected.h"

using namespace std::chrono_literals;
using vexa::net::ClientOptions;
using vexa::net::HttpClient;
using vexa::net::HttpRequest;
using vexa::net::NetError;
using vexa::net::NetErrorKind;
using vexa::test::FakeHttpServer;
using vexa::test::FakeReply;

namespace {

// The shared clients' options with time-outs short enough for tests that wait for one.
ClientOptions quick(ClientOptions options, std::chrono::milliseconds response_timeout = 10s)
{
    // The total time-out stays as the given options have it, so a test of the whole-request limit
    // has to set that one itself.
    options.connect_timeout = 5s;
    options.response_timeout = response_timeout;
    return options;
}

// A body of `size` bytes sent one byte every 50 ms.
FakeReply trickled(std::size_t size, char byte)
{
    // The size sets how long the body takes: 30 bytes last about 1.5 s and 200 bytes about 10 s.
    // The tests below choose it to fall on the wanted side of a limit.
    FakeReply reply = FakeReply::text(std::string(size, byte));
    reply.trickle_bytes = 1;
    reply.trickle_pause = 50ms;
    return reply;
}

HttpRequest get(std::string url)
{
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Reads a body piece by piece to its end or first failure, counting the bytes.
struct Drained {
    // Holds the outcome of the reading or, if no head arrived, the error of the request itself.
    // The count next to it stays meaningful after a failure: it tells how much was delivered
    // before.
    vexa::Result<void, NetError> read;
    std::size_t received = 0;
};

Drained drain(const HttpClient& client, const std::string& url)
{
    Drained out;
    auto response = client.send(get(url));
    if (!response) {
        // Without a head there is no body to read, so the count stays 0.
        out.read = std::unexpected(response.error());
        return out;
    }
    out.read = response->read_each([&](std::string_view piece) {
        out.received += piece.size();
        return true;
    });
    return out;
}

// Runs a whole request and turns an error status into a failure, as the importers do.
vexa::Result<std::string, NetError> download(
    const HttpClient& client, const HttpRequest& request, std::size_t cap = 1 << 20)
{
    auto response = client.send(request);
    if (!response)
        return std::unexpected(response.error());
    // An error status is still a successful send, so it needs a check of its own. The body of such
    // an answer is not read.
    if (!response->is_success())
        return std::unexpected(response->status_error());
    return response->read_all(cap);
}

// Every address in the error table carries a user name and password three ways; none of
// them may reach a text.
constexpr std::string_view CREDENTIAL_PATH = "/live/myuser/secretpw/";
constexpr std::string_view CREDENTIAL_QUERY = "?username=myuser&password=secretpw";
constexpr std::string_view REDACTED_PATH = "/live/***/***/";
constexpr std::string_view REDACTED_QUERY = "?username=***&password=***";

// Puts the credentials into the user part, the path and the query of one address. The origin must
// contain "://": the + 3 steps over it, and if it were missing, npos + 3 would wrap round to 2 and
// split the text in the wrong place.
std::string credential_url(const std::string& origin, std::string_view name)
{
    const auto scheme_end = origin.find("://") + 3;
    return origin.substr(0, scheme_end) + "myuser:secretpw@" + origin.substr(scheme_end)
        + std::string(CREDENTIAL_PATH) + std::string(name) + std::string(CREDENTIAL_QUERY);
}

// Builds what credential_url should look like once masked, so the two have to change together. The
// user part shrinks to a single ***, while the path and the query keep one *** for each value.
std::string redacted_url(const std::string& origin, std::string_view name)
{
    const auto scheme_end = origin.find("://") + 3;
    return origin.substr(0, scheme_end) + "***@" + origin.substr(scheme_end) + std::string(REDACTED_PATH)
        + std::string(name) + std::string(REDACTED_QUERY);
}

// Routes are registered by path alone; the user part and the query of credential_url play no role
// in finding them.
std::string route_path(std::string_view name)
{
    return std::string(CREDENTIAL_PATH) + std::string(name);
}

} // namespace

// Each case runs a download that must fail, compares the exact text shown to the user and then
// searches the error for the credentials. The servers and clients are declared before the table
// because its lambdas hold them by reference.
TEST(NetworkErrorTexts, EachFailureGivesItsTextWithoutCredentials)
{
    FakeHttpServer plain;
    FakeHttpServer trusted(FakeHttpServer::Tls::Trusted);
    FakeHttpServer untrusted(FakeHttpServer::Tls::Untrusted);
    // The 300 ms apply to the silent and the slow server below and keep those cases short. The
    // second client accepts https only and keeps the default of 10 s.
    const HttpClient downloads(quick(vexa::net::http_client_options(), 300ms));
    const HttpClient maker(quick(vexa::net::http_client_2_options()));

    // The lambda is called on the spot, so the route gets a finished reply and not a handler that
    // runs per request.
    plain.route(route_path("silent.m3u"), [] {
        FakeReply reply = FakeReply::text("#EXTM3U\n");
        reply.head_delay = 5s;
        return reply;
    }());
    plain.route(route_path("slow.m3u"), [] {
        FakeReply reply = FakeReply::text(std::string(64, 'x'));
        // Each pause of 200 ms stays under the 300 ms limit, but eight of them add up to about 1.6
        // s. The case therefore fails only because reading the body whole has one limit for all of
        // it.
        reply.trickle_bytes = 8;
        reply.trickle_pause = 200ms; // eight pieces: the whole body takes longer than the limit
        return reply;
    }());
    plain.route(route_path("cut.m3u"), [] {
        FakeReply reply = FakeReply::text(std::string(1000, 'x'));
        // The head announces 1000 bytes and 100 are sent, which gives the 900 remaining bytes in
        // the expected text.
        reply.cut_after = 100;
        return reply;
    }());
    // The route redirects to itself, with the credentials in the target as well, so the chain ends
    // only at the client's limit.
    plain.route(
        route_path("loop.m3u"), FakeReply::redirect(route_path("loop.m3u") + std::string(CREDENTIAL_QUERY)));
    // Eleven hops are one more than the client follows, so /end is not reached from here.
    plain.redirect_chain(route_path("hop"), 11, "/end");
    plain.route("/end", FakeReply::text("end"));
    // Leads from https to plain http, a step the https-only client has to refuse even though the
    // first address was acceptable.
    trusted.route(route_path("to-http"), FakeReply::redirect(plain.url("/end")));
    for (int status : { 401, 403, 404, 429, 500, 503 })
        plain.route(route_path(std::to_string(status)), FakeReply::text("no", status));
    const std::string refused_origin = "http://127.0.0.1:" + std::to_string(vexa::test::closed_port());

    struct Case {
        std::string name;
        // A function and not a ready result, so that the request runs inside the loop, under the
        // trace that names its case.
        std::function<vexa::Result<std::string, NetError>()> run;
        std::string expected;
    };
    // Errors on a redirect name the address first asked for and not the hop that failed: hop/1 for
    // the eleven redirects, to-http for the refused change to plain http. Addresses that cannot be
    // parsed have to be masked as well, although there are no parsed parts to work from.
    const Case cases[] = {
        { "refused", [&] { return download(downloads, get(credential_url(refused_origin, "a.m3u"))); },
            "Connection refused. The server may be down or the URL is wrong." },
        { "no head", [&] { return download(downloads, get(credential_url(plain.origin(), "silent.m3u"))); },
            "Server not responding. Try again later." },
        { "slow body", [&] { return download(downloads, get(credential_url(plain.origin(), "slow.m3u"))); },
            "Server not responding. Try again later." },
        { "self-signed",
            [&] { return download(downloads, get(credential_url(untrusted.origin(), "a.m3u"))); },
            "Secure connection failed. Check the server URL." },
        { "self-signed, https only",
            [&] { return download(maker, get(credential_url(untrusted.origin(), "a.m3u"))); },
            "Secure connection failed. Check the server URL." },
        { "eleven redirects",
            [&] { return download(downloads, get(credential_url(plain.origin(), "hop/1"))); },
            "Network error: Maximum (10) redirects followed (" + redacted_url(plain.origin(), "hop/1")
                + ")" },
        { "redirect loop",
            [&] { return download(downloads, get(credential_url(plain.origin(), "loop.m3u"))); },
            "Network error: Maximum (10) redirects followed (" + redacted_url(plain.origin(), "loop.m3u")
                + ")" },
        { "plain http where https is required",
            [&] { return download(maker, get(credential_url(plain.origin(), "a.m3u"))); },
            "Network error: URL scheme is not allowed (" + redacted_url(plain.origin(), "a.m3u") + ")" },
        { "redirect from https to http on the https-only client",
            [&] { return download(maker, get(credential_url(trusted.origin(), "to-http"))); },
            "Network error: Protocol \"http\" not supported or disabled in libcurl ("
                + redacted_url(trusted.origin(), "to-http") + ")" },
        { "body cut off", [&] { return download(downloads, get(credential_url(plain.origin(), "cut.m3u"))); },
            "Network error: transfer closed with 900 bytes remaining to read ("
                + redacted_url(plain.origin(), "cut.m3u") + ")" },
        { "not an address",
            [&] { return download(downloads, get("player_api.php?username=myuser&password=secretpw")); },
            "Network error: invalid URL: Bad scheme (player_api.php?username=***&password=***)" },
        { "an address with literal spaces in user and password",
            [&] { return download(downloads, get("http://127.0.0.1:9/live/al ice/PLAY pw4/5.ts")); },
            "Network error: invalid URL: Bad path (http://127.0.0.1:9/live/***/***/5.ts)" },
        { "an address whose path segments start with a space",
            [&] { return download(downloads, get("http://127.0.0.1:9/live/ myuser X/ secretpw/5.ts")); },
            "Network error: invalid URL: Bad path (http://127.0.0.1:9/live/***/***/5.ts)" },
        { "an address with a space in its user part",
            [&] { return download(downloads, get("http://myuser X:secretpw@127.0.0.1:9/x.ts")); },
            "Network error: invalid URL: Bad user (http://***@127.0.0.1:9/x.ts)" },
        { "an address with a space before the @",
            [&] { return download(downloads, get("http://secretpw @127.0.0.1:9/x.ts")); },
            "Network error: invalid URL: Bad user (http://***@127.0.0.1:9/x.ts)" },
        { "401", [&] { return download(downloads, get(credential_url(plain.origin(), "401"))); },
            "Access denied. The playlist URL may have expired or credentials are invalid." },
        { "403", [&] { return download(downloads, get(credential_url(plain.origin(), "403"))); },
            "Access denied. The playlist URL may have expired or credentials are invalid." },
        { "404", [&] { return download(downloads, get(credential_url(plain.origin(), "404"))); },
            "Playlist not found. Check the URL." },
        { "429", [&] { return download(downloads, get(credential_url(plain.origin(), "429"))); },
            "Server returned error 429" },
        { "500", [&] { return download(downloads, get(credential_url(plain.origin(), "500"))); },
            "Server error (500). Try again later." },
        { "503", [&] { return download(downloads, get(credential_url(plain.origin(), "503"))); },
            "Server error (503). Try again later." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.run();
        // Has to stop the test on a mismatch, because error() may only be read when there is no
        // value.
        ASSERT_FALSE(result.has_value());
        const std::string text = vexa::net::friendly_network_error(result.error());
        EXPECT_EQ(text, c.expected);
        // The description is searched too, since the friendly text leaves it out for time-outs,
        // refusals and the like, and a credential in it would go unnoticed there.
        for (const std::string& kept : { text, result.error().description }) {
            EXPECT_EQ(kept.find("secretpw"), std::string::npos) << kept;
            EXPECT_EQ(kept.find("myuser"), std::string::npos) << kept;
        }
        for (const auto& cause : result.error().causes)
            EXPECT_EQ(cause.find("secretpw"), std::string::npos) << cause;
    }
    // The https-only client refused the plain address before connecting.
    EXPECT_TRUE(plain.requests_for(route_path("a.m3u")).empty());
}

TEST(NetworkErrorTexts, FollowTheKindAndCausesOfCurlFailures)
{
    // Failures that loopback cannot produce (a name that does not resolve, no route), fed in
    // as curl reports them.
    struct Case {
        CURLcode code;
        std::string_view detail;
        // The system's error number splits one curl code into two texts: CURLE_COULDNT_CONNECT
        // with EHOSTUNREACH points to the internet connection, with ECONNREFUSED to the server.
        // For a failed TLS handshake it makes no difference, as the ECONNRESET case shows.
        long os_errno;
        std::string_view expected;
    };
    const Case cases[] = {
        { CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nowhere.invalid", 0,
            "Cannot reach server. Check your internet connection." },
        { CURLE_COULDNT_CONNECT,
            "Failed to connect to example.org port 80 after 3 ms: Couldn't connect to server", EHOSTUNREACH,
            "Cannot reach server. Check your internet connection." },
        { CURLE_COULDNT_CONNECT, "", ECONNREFUSED,
            "Connection refused. The server may be down or the URL is wrong." },
        { CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer", ECONNRESET,
            "Secure connection failed. Check the server URL." },
        { CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: certificate has expired", 0,
            "Secure connection failed. Check the server URL." },
        { CURLE_OPERATION_TIMEDOUT, "Connection timed out after 20001 milliseconds", 0,
            "Server not responding. Try again later." },
        { CURLE_RECV_ERROR, "Failure when receiving data from the peer", ECONNRESET,
            "Network error: Failure when receiving data from the peer (http://***@host/live/***/***/1.ts)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        // The address carries credentials in its user part and its path. Only the last case shows
        // an address in its text, and there both places must be masked.
        const NetError error = vexa::net::net_error_from_curl(
            c.code, c.detail, c.os_errno, "http://me:pw@host/live/me/pw/1.ts");
        EXPECT_EQ(vexa::net::friendly_network_error(error), c.expected);
    }
}

TEST(NetworkErrorTexts, StatusTexts)
{
    struct Case {
        std::uint16_t status;
        std::string_view expected;
    };
    // The numbers sit on the edges of the ranges: 500 and 599 still get the text that advises
    // another try, while 499 and 600 fall back to the general one. 401, 403 and 404 have texts of
    // their own.
    const Case cases[] = {
        { 400, "Server returned error 400" },
        { 401, "Access denied. The playlist URL may have expired or credentials are invalid." },
        { 403, "Access denied. The playlist URL may have expired or credentials are invalid." },
        { 404, "Playlist not found. Check the URL." },
        { 499, "Server returned error 499" },
        { 500, "Server error (500). Try again later." },
        { 599, "Server error (599). Try again later." },
        { 600, "Server returned error 600" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(vexa::net::playlist_http_error(c.status), c.expected);
    }
}

TEST(HttpClient, SharedClientsHaveTheirLimits)
{
    struct Case {
        // A reference, so the checks read the options of the shared client itself.
        const HttpClient& client;
        std::chrono::milliseconds connect, response, total;
        long redirects;
        vexa::net::Schemes schemes;
    };
    const Case cases[] = {
        { vexa::net::http_client(), 30s, 300s, 300s, 10, vexa::net::Schemes::HttpAndHttps },
        { vexa::net::build_http_client(), 20s, 120s, 120s, 10, vexa::net::Schemes::HttpAndHttps },
        { vexa::net::http_client_2(), 20s, 120s, 120s, 5, vexa::net::Schemes::HttpsOnly },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.client.options().connect_timeout, c.connect);
        EXPECT_EQ(c.client.options().response_timeout, c.response);
        EXPECT_EQ(c.client.options().total_timeout, c.total);
        // 1 << 30 is 1073741824 bytes, the number that appears in the error text when an inflating
        // body reaches the cap.
        EXPECT_EQ(c.client.options().max_body_bytes, 1u << 30);
        EXPECT_EQ(c.client.options().max_redirects, c.redirects);
        EXPECT_EQ(c.client.options().schemes, c.schemes);
    }
}

TEST(HttpClient, FollowsRedirectsUpToTheLimit)
{
    FakeHttpServer plain;
    FakeHttpServer secure(FakeHttpServer::Tls::Trusted);
    // Both servers get the same paths because the https-only client cannot be tried against the
    // plain one.
    for (auto* server : { &plain, &secure }) {
        server->redirect_chain("/ten", 10, "/end");
        server->redirect_chain("/eleven", 11, "/end");
        server->redirect_chain("/five", 5, "/end");
        server->redirect_chain("/six", 6, "/end");
        server->route("/end", FakeReply::text("arrived"));
    }
    struct Case {
        const HttpClient& client;
        const FakeHttpServer& server;
        std::string path;
        bool arrives;
    };
    // Each client is tried exactly at its limit and one hop beyond: ten and eleven for the first
    // two, five and six for the https-only client.
    const Case cases[] = {
        { vexa::net::http_client(), plain, "/ten/1", true },
        { vexa::net::http_client(), plain, "/eleven/1", false },
        { vexa::net::build_http_client(), plain, "/ten/1", true },
        { vexa::net::build_http_client(), plain, "/eleven/1", false },
        { vexa::net::http_client_2(), secure, "/five/1", true },
        { vexa::net::http_client_2(), secure, "/six/1", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.url(c.path));
        const auto fetched = c.client.fetch(get(c.server.url(c.path)), 1024);
        // The branches below read either the value or the error according to c.arrives, so a
        // mismatch must end the test before the wrong one is touched.
        ASSERT_EQ(fetched.has_value(), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(fetched->body, "arrived");
            // The reported address is the one that finally answered, not the one requested.
            EXPECT_EQ(fetched->url, c.server.url("/end"));
        } else {
            EXPECT_EQ(fetched.error().kind, NetErrorKind::Other);
        }
    }
}

TEST(HttpClient, SendsUserAgentHeadersQueryAndBody)
{
    FakeHttpServer server;
    server.route("/api", FakeReply::json("{}"));
    const HttpClient& client = vexa::net::build_http_client();

    // The bare request comes first and shows the client's defaults; the second shows what a
    // request can override. The checks below rely on the server keeping them in this order.
    ASSERT_TRUE(client.fetch(get(server.url("/api")), 1024));
    HttpRequest post = get(server.url("/api?fixed=1"));
    post.method = "POST";
    // These pairs are added to the query already in the address, joined with "&". The reserved
    // characters test the encoding: "a&b=c" must go out as a%26b%3Dc, or the server would see an
    // extra parameter, and an empty value keeps its "=".
    post.query = { { "user name", "a&b=c" }, { "empty", "" } };
    post.headers = { { "User-Agent", "Custom/1.0" }, { "Referer", "https://example.org/page" } };
    post.body = R"({"code":"1234"})";
    ASSERT_TRUE(client.fetch(post, 1024));

    const auto requests = server.requests_for("/api");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "VexaPlayer/0.1 (Macintosh; Desktop)");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(requests[0].header("Referer"), std::nullopt);
    EXPECT_EQ(requests[1].method, "POST");
    // The request's own User-Agent replaces the client's.
    EXPECT_EQ(requests[1].header("User-Agent"), "Custom/1.0");
    EXPECT_EQ(requests[1].header("Referer"), "https://example.org/page");
    EXPECT_EQ(requests[1].target, "/api?fixed=1&user%20name=a%26b%3Dc&empty=");
    EXPECT_EQ(requests[1].param("user name"), "a&b=c");
    EXPECT_EQ(requests[1].body, R"({"code":"1234"})");
}

// What a request sends may come back in a text: the credentials of its headers, in any scheme
// and spelling, are known once it is sent, and go out as given.
TEST(HttpClient, KnowsTheCredentialsOfTheHeadersItSends)
{
    // The known secrets outlive a single test, so they are cleared here to keep leftovers from
    // making the checks pass, and again at the end so that later tests do not find these.
    vexa::diagnostics::forget_known_secrets_for_testing();
    FakeHttpServer server;
    server.route("/api", FakeReply::json("{}"));
    const HttpClient& client = vexa::net::build_http_client();
    HttpRequest request = get(server.url("/api"));
    // Three shapes of credential: a token behind a scheme word, a bare header value and one pair
    // among several in a cookie. The request id is the counterexample, an ordinary value that must
    // stay readable.
    request.headers = { { "Authorization", "token HttpTok3n0123" }, { "X-Plex-Token", "HttpPlex0123" },
        { "Cookie", "lang=en; sessionid=HttpSess0123" }, { "X-Request-Id", "HttpReq0123" } };
    ASSERT_TRUE(client.fetch(request, 1024));
    const auto requests = server.requests_for("/api");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "token HttpTok3n0123");
    EXPECT_EQ(requests[0].header("Cookie"), "lang=en; sessionid=HttpSess0123");
    // The masking returns a value only for a text in which it found a known secret, so has_value
    // is all that needs checking.
    for (const std::string secret : { "HttpTok3n0123", "HttpPlex0123", "HttpSess0123" })
        EXPECT_TRUE(vexa::diagnostics::mask_known_secrets("said " + secret).has_value()) << secret;
    EXPECT_FALSE(vexa::diagnostics::mask_known_secrets("said HttpReq0123").has_value());
    vexa::diagnostics::forget_known_secrets_for_testing();
}

TEST(HttpClient, AnswersAnyStatusWithItsHeadersAndBody)
{
    FakeHttpServer server;
    FakeReply missing = FakeReply::text("nothing here", 404);
    missing.headers = { { "X-Reason", "gone" } };
    server.route("/missing", missing);

    const auto fetched = vexa::net::http_client().fetch(get(server.url("/missing")), 1024);
    // For fetch a 404 is an answer and not a failure; callers have to look at the status
    // themselves.
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->status, 404);
    EXPECT_EQ(fetched->body, "nothing here");
    // The header was sent as X-Reason, so the lookup must ignore case.
    EXPECT_EQ(fetched->headers.find("x-reason"), "gone");
}

TEST(HttpClient, DecodesGzipBodies)
{
    FakeHttpServer server;
    std::string guide;
    for (int i = 0; i < 2000; ++i)
        guide += "<programme channel=\"c" + std::to_string(i) + "\"/>\n";
    // The same guide is sent once with an announced length and once in chunks, since the length is
    // handled differently but the decoded text must be the same.
    for (bool chunked : { false, true }) {
        FakeReply reply = FakeReply::text(guide);
        reply.gzip = true;
        reply.chunked = chunked;
        server.route(chunked ? "/chunked.xml" : "/sized.xml", reply);
    }
    for (std::string path : { "/sized.xml", "/chunked.xml" }) {
        SCOPED_TRACE(path);
        auto response = vexa::net::http_client().send(get(server.url(path)));
        ASSERT_TRUE(response.has_value());
        // The header stays visible although the body is handed over decoded, so callers must not
        // take it as a sign to decompress again.
        EXPECT_EQ(response->headers().find("Content-Encoding"), "gzip");
        EXPECT_EQ(response->content_length(), std::nullopt); // the wire length is not the body's
        const auto body = response->read_all(1 << 20);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(*body, guide);
    }
}

TEST(HttpClient, EnforcesTheBodyCap)
{
    FakeHttpServer server;
    constexpr std::size_t CAP = 1000;
    struct Case {
        std::size_t size;
        bool chunked;
        bool fits;
    };
    // The cap is inclusive: 1000 bytes fit and 1001 do not. Both ways of sending are tried because
    // an announced length can be compared with the cap up front, whereas a chunked body can only
    // be counted as it arrives.
    const Case cases[] = {
        { CAP - 1, false, true }, { CAP, false, true }, { CAP + 1, false, false }, { CAP - 1, true, true },
        { CAP, true, true }, { CAP + 1, true, false },
        { 100 * CAP, true, false }, // far beyond the cap, without an announced length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " sized"));
        FakeReply reply = FakeReply::text(std::string(c.size, 'b'));
        reply.chunked = c.chunked;
        // Replaces the reply of the round before, as all rounds use the same path.
        server.route("/body", reply);
        const auto fetched = vexa::net::http_client().fetch(get(server.url("/body")), CAP);
        ASSERT_EQ(fetched.has_value(), c.fits);
        if (c.fits) {
            EXPECT_EQ(fetched->body.size(), c.size);
        } else {
            // The text names the cap and not the size of the body, which for a chunked answer is
            // not known in advance.
            EXPECT_EQ(vexa::net::friendly_network_error(fetched.error()),
                "Network error: response body larger than 1000 bytes (" + server.url("/body") + ")");
        }
    }
}

TEST(HttpClient, StreamsTheBodyInPieces)
{
    FakeHttpServer server;
    std::string playlist = "#EXTM3U\n";
    while (playlist.size() < 300 * 1024)
        playlist += "#EXTINF:-1 group-title=\"News\",Channel " + std::to_string(playlist.size())
            + "\nhttp://x/1.ts\n";
    FakeReply reply = FakeReply::text(playlist);
    reply.trickle_bytes = 50 * 1024;
    reply.trickle_pause = 1ms;
    server.route("/list.m3u", reply);

    auto response = vexa::net::http_client().send(get(server.url("/list.m3u")));
    ASSERT_TRUE(response.has_value());
    // Neither chunked nor compressed, so the announced length is that of the body, unlike in the
    // gzip test.
    EXPECT_EQ(response->content_length(), playlist.size());
    std::string received;
    std::size_t pieces = 0;
    const auto read = response->read_each(
        [&](std::string_view piece) {
            EXPECT_LE(piece.size(), 64u * 1024);
            // An empty piece is how read_some reports the end of the body, so read_each must not
            // pass one on.
            EXPECT_FALSE(piece.empty());
            received += piece;
            ++pieces;
            return true;
        },
        64 * 1024);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(received, playlist);
    // At least 300 KiB in pieces of at most 64 KiB need five or more (300 / 64 is about 4.7). How
    // many there really are depends on how the data arrives, hence no exact number.
    EXPECT_GE(pieces, 5u);
    // After the end, the body stays ended.
    const auto after = response->read_some();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->empty());
}

TEST(HttpClient, CutOffBodyDeliversWhatArrivedThenFails)
{
    FakeHttpServer server;
    FakeReply reply = FakeReply::text(std::string(4000, 'c'));
    // The head announces 4000 bytes, but the connection ends after three pieces of 500. Those must
    // reach the reader before the error does.
    reply.cut_after = 1500;
    reply.trickle_bytes = 500;
    reply.trickle_pause = 1ms;
    server.route("/cut", reply);

    const auto [read, received] = drain(vexa::net::http_client(), server.url("/cut"));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(received, 1500u);
    // A lost connection counts as Other, which keeps it apart from a time-out.
    EXPECT_EQ(read.error().kind, NetErrorKind::Other);
}

TEST(HttpClient, EachPieceOfAStreamedBodyGetsItsOwnWait)
{
    // Thirty pieces 50 ms apart outlast a one-second limit as a whole, but not piece by piece;
    // the wide margin keeps a loaded machine's scheduling delays from tripping a piece's wait.
    FakeHttpServer server;
    server.route("/steady", trickled(30, 's'));
    // One second is twenty times the pause between two pieces, while the whole body takes about
    // 1.5 s.
    const HttpClient client(quick(vexa::net::http_client_options(), 1000ms));

    auto streamed = client.send(get(server.url("/steady")));
    ASSERT_TRUE(streamed.has_value());
    std::string body;
    ASSERT_TRUE(streamed->read_each([&](std::string_view piece) {
        body += piece;
        return true;
    }));
    EXPECT_EQ(body, std::string(30, 's'));

    // With fetch the same second covers the whole request, so the body that streamed through above
    // now times out.
    const auto whole = client.fetch(get(server.url("/steady")), 1024);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().kind, NetErrorKind::Timeout);
}

TEST(HttpClient, WholeRequestDeadlineEndsATrickleThatNeverStalls)
{
    // A byte every 50 ms never trips the 10 s wait for a piece, but 200 of them outlast the
    // one-second limit of the whole request by far.
    FakeHttpServer server;
    server.route("/trickle", trickled(200, 't'));
    // The wait for a piece keeps its 10 s here, so the total time-out set next is the only limit
    // that can strike.
    ClientOptions options = quick(vexa::net::http_client_options());
    options.total_timeout = 1000ms;
    const HttpClient client(options);

    const auto [read, received] = drain(client, server.url("/trickle"));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, NetErrorKind::Timeout);
    // About 20 bytes arrive within the second (1000 / 50). The check only asks that the body was
    // cut short, which leaves room for a slow machine.
    EXPECT_LT(received, 200u);
}

TEST(HttpClient, InflatingBodyStreamsInFlatMemoryAndStopsAtTheCap)
{
    // 2 GiB of zeros compress to about 2 MB; read piece by piece they must never be held
    // whole, and the decoded length stops at the cap.
    constexpr std::uint64_t INFLATED = 2ull << 30;
    // 100 MiB lies far below the cap of 1 GiB, so a client that collected the decoded body would
    // clearly exceed it.
    constexpr std::int64_t MAX_GROWTH_BYTES = 100 << 20;
    FakeHttpServer server;
    for (const auto& [path, encoding] : { std::pair { "/bomb.gz", "gzip" }, std::pair { "/bomb.z", "deflate" } }) {
        FakeReply reply = FakeReply::text(vexa::test::compressed_zeros(INFLATED, encoding));
        // The body is already compressed when it is handed to the server, so the header is added
        // by hand and the reply's gzip switch stays off.
        reply.headers.emplace_back("Content-Encoding", encoding);
        server.route(path, std::move(reply));
    }
    for (const char* path : { "/bomb.gz", "/bomb.z" }) {
        SCOPED_TRACE(path);
        // Measured after both compressed bodies have been built, so their memory does not count as
        // growth.
        const std::int64_t before = vexa::test::resident_bytes();
        std::int64_t peak = before;
        auto response = vexa::net::http_client().send(get(server.url(path)));
        ASSERT_TRUE(response.has_value());
        std::uint64_t received = 0;
        const auto read = response->read_each([&](std::string_view piece) {
            received += piece.size();
            // Memory is measured only when a piece crosses a multiple of 16 MiB, not on each call.
            // If 100 bytes bring the total to 16 MiB + 40, the remainder 40 is below 100 and a
            // measurement follows; the next piece of 100 leaves 140 and none does.
            if (received % (16 << 20) < piece.size())
                peak = std::max(peak, vexa::test::resident_bytes());
            return true;
        });
        // Covers what was allocated between the last measurement and the failure.
        peak = std::max(peak, vexa::test::resident_bytes());
        ASSERT_FALSE(read.has_value());
        // The piece that would cross the cap is refused whole.
        EXPECT_LE(received, vexa::net::MAX_BODY_BYTES);
        // Reading must get to within 1 MiB of the cap; otherwise an early failure for another
        // reason could pass as the cap at work.
        EXPECT_GT(received, vexa::net::MAX_BODY_BYTES - (1 << 20));
        EXPECT_NE(read.error().description.find("response body larger than 1073741824 bytes"), std::string::npos)
            << read.error().description;
        EXPECT_LT(peak - before, MAX_GROWTH_BYTES);
    }
}

TEST(HttpClient, RequestMayShortenTheResponseTimeout)
{
    FakeHttpServer server;
    FakeReply reply = FakeReply::text("late");
    reply.head_delay = 5s;
    server.route("/late", reply);

    HttpRequest request = get(server.url("/late"));
    // Takes the place of the shared client's 120 s for this one request. The head would come after
    // 5 s, so only the shorter limit can produce the time-out.
    request.response_timeout = 200ms;
    const auto fetched = vexa::net::build_http_client().fetch(request, 1024);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().kind, NetErrorKind::Timeout);
}

namespace {

// Waits until the server has seen a request for `path`, so that a cancellation lands while
// the client is waiting on the network.
bool wait_for_request(const FakeHttpServer& server, const std::string& path)
{
    // The wait is bounded: if the request does not arrive within ten seconds the answer is false,
    // and the callers then leave the request uncancelled.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!server.requests_for(path).empty())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

} // namespace

TEST(HttpClient, StopTokenCancelsAWaitingRequestAndASlowBody)
{
    FakeHttpServer server;
    FakeReply silent = FakeReply::text("never");
    // With the head held back for 30 s and the client's own limit at 300 s, the cancellation is
    // what ends this wait.
    silent.head_delay = 30s;
    server.route("/silent", silent);
    FakeReply slow = FakeReply::text(std::string(1000, 's'));
    slow.trickle_bytes = 1;
    slow.trickle_pause = 20ms;
    server.route("/slow", slow);
    const HttpClient& client = vexa::net::http_client();

    // Cancelled from another thread while waiting for the head.
    std::stop_source source;
    HttpRequest request = get(server.url("/silent"));
    request.stop = source.get_token();
    // A second thread is needed because send blocks this one until the head arrives or the request
    // is stopped.
    std::jthread canceller([&] {
        if (wait_for_request(server, "/silent"))
            source.request_stop();
    });
    const auto waited = client.send(request);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().kind, NetErrorKind::Cancelled);
    canceller.join();

    // Cancelled while the body trickles in.
    std::stop_source body_source;
    HttpRequest body_request = get(server.url("/slow"));
    // The token is handed over with the request but also governs the later reading of the body,
    // which is what this half checks.
    body_request.stop = body_source.get_token();
    auto response = client.send(body_request);
    ASSERT_TRUE(response.has_value());
    std::size_t received = 0;
    const auto read = response->read_each([&](std::string_view piece) {
        received += piece.size();
        // The stop is requested from inside the callback, which still returns true. So the reading
        // ends because of the token and not because the callback refused more.
        if (received >= 3)
            body_source.request_stop();
        return true;
    });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, NetErrorKind::Cancelled);
    // The full body would take about 20 s (1000 × 20 ms); fewer bytes show that the reading did
    // not run to the end.
    EXPECT_LT(received, 1000u);
}

TEST(HttpClient, CancelFlagStopsAWaitingRequest)
{
    FakeHttpServer server;
    FakeReply silent = FakeReply::text("never");
    silent.head_delay = 30s;
    server.route("/silent", silent);

    // The request keeps only a pointer to this flag, so the flag must outlive the send. It is also
    // declared before the thread that sets it, which is therefore joined before the flag goes
    // away.
    std::atomic<bool> cancel { false };
    HttpRequest request = get(server.url("/silent"));
    request.cancel_flag = &cancel;
    std::jthread canceller([&] {
        if (wait_for_request(server, "/silent"))
            cancel = true;
    });
    const auto waited = vexa::net::http_client().send(request);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().kind, NetErrorKind::Cancelled);
}

TEST(HttpClient, ClientsServeManyThreadsAtOnce)
{
    FakeHttpServer server;
    // The reply repeats the number from the query, so an answer handed to the wrong thread shows
    // up as a wrong body.
    server.route("/n", [](const vexa::test::FakeRequest& request) {
        return FakeReply::text("n=" + request.param("i").value_or("?"));
    });
    constexpr int THREADS = 6, REQUESTS = 10;
    std::atomic<int> good { 0 };
    {
        // Leaving this block joins the threads, so the counter is read only after all of them have
        // finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                for (int r = 0; r < REQUESTS; ++r) {
                    // Numbers do not repeat across threads as long as REQUESTS stays at 100 or
                    // below: thread 2 uses 200 to 209, thread 3 uses 300 to 309.
                    const std::string i = std::to_string(t * 100 + r);
                    const auto fetched
                        = vexa::net::build_http_client().fetch(get(server.url("/n?i=" + i)), 64);
                    // A failed request or a foreign body is simply not counted, and the total
                    // below then falls short of 60.
                    if (fetched && fetched->body == "n=" + i)
                        ++good;
                }
            });
        }
    }
    EXPECT_EQ(good.load(), THREADS * REQUESTS);
}
