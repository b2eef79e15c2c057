// The service client: the texts of statuses and transport failures, the one retry, the
// fallback to the default API host, the address and headers of a call, and redirects.
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "subtitles_fixture.h"
#include "util/utf8.h"

namespace vexa::subtitles {
namespace {

using nlohmann::json;
using test::FakeReply;

// Adds one ready-made search request to the shared fixture, so the tests that use it differ only
// in the host they name and the settings in force.
class ServiceClient : public testing::SubtitlesTest {
protected:
    // The fields left out here keep their defaults, so the request carries neither a token nor a
    // query of its own.
    OsRequest search(std::string host) const
    {
        return OsRequest { .host = std::move(host), .path = "subtitles", .label = "Subtitle search failed" };
    }
};

// Covers answers that did arrive but are no usable success. For 400, 404 and 406 a message in the
// body wins over the built-in text; for 401, 429 and 503 the built-in text is used even though the
// body has a message. A success status with an empty or unreadable body becomes a 502 that starts
// with the request's label.
TEST_F(ServiceClient, StatusesBecomeTheirTexts)
{
    // A service's message of megabytes is cut to a sentence's length before it becomes a text.
    const std::string huge = json({ { "message", std::string(20'000'000, 'm') } }).dump();
    // The three dots count towards the limit: the text keeps MAX_SHOWN_OUTSIDE_CHARS - 3
    // characters of the message, so the whole is exactly as long as the limit.
    const std::string cut = std::string(util::MAX_SHOWN_OUTSIDE_CHARS - 3, 'm') + "...";
    struct Case {
        FakeReply reply;
        std::string label;
        std::string message;
        std::uint16_t status;
    };
    // A message made only of spaces counts as missing, so the 404 row falls back to the label with
    // the status in brackets. A message with other text is passed on untrimmed, which is why " bad
    // query " keeps its outer spaces.
    const Case cases[] = {
        { FakeReply::json(""), "Sign in failed", "Sign in failed: empty response.", 502 },
        { FakeReply::text("<html>"), "Sign in failed", "Sign in failed: empty response.", 502 },
        { FakeReply::json(R"({"message":"No such thing"})", 404), "Subtitle search failed", "No such thing",
            404 },
        { FakeReply::json(R"({"message":"   "})", 404), "Subtitle search failed",
            "Subtitle search failed (404).", 404 },
        { FakeReply::json("", 404), "Subtitle search failed", "Subtitle search failed (404).", 404 },
        { FakeReply::json(R"({"message":"Bad creds"})", 401), "Sign in failed",
            "OpenSubtitles sign-in expired or the username/password is incorrect.", 401 },
        { FakeReply::json(R"({"message":" bad query "})", 400), "x", " bad query ", 400 },
        { FakeReply::json("", 400), "x",
            "Invalid request. Sign in with your OpenSubtitles username, not your e-mail address.", 400 },
        { FakeReply::json("{}", 403), "x",
            "OpenSubtitles rejected this app or account. Check the API consumer settings.", 403 },
        { FakeReply::json("", 406), "x", "The daily subtitle download limit has been reached.", 406 },
        { FakeReply::json(R"({"message":"Quota gone"})", 406), "x", "Quota gone", 406 },
        { FakeReply::json(huge, 404), "x", cut, 404 },
        { FakeReply::json(huge, 400), "x", cut, 400 },
        { FakeReply::json(R"({"message":"slow down"})", 429), "x",
            "OpenSubtitles is receiving too many requests. Please wait and try again.", 429 },
        { FakeReply::json(R"({"message":"boom"})", 503), "x",
            "OpenSubtitles is temporarily unavailable. Please try again later.", 503 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        m_service.server().route("/api/v1/status", c.reply);
        // All rows share one path and one server, so the requests add up over the loop. The count
        // is taken before each call and compared as a difference.
        const auto before = m_service.api_requests("status").size();
        auto answer = os_request(
            service(), OsRequest { .host = m_service.host(), .path = "status", .label = c.label });
        ASSERT_FALSE(answer.has_value());
        // The error is compared as a whole: the text and the status have to match together, since
        // callers get both.
        EXPECT_EQ(answer.error(), (SubtitleError { c.message, c.status }));
        EXPECT_EQ(m_service.api_requests("status").size(), before + 1) << "statuses are never retried";
    }
    // White space around the JSON is accepted, and a top-level array is as good an answer as an
    // object.
    m_service.server().route("/api/v1/status", FakeReply::json(" [1, 2] \n"));
    EXPECT_EQ(os_request(service(), OsRequest { .host = m_service.host(), .path = "status" }).value(),
        json({ 1, 2 }));
}

// Tests the mapping alone, without a server. The result rests on the wording of the description as
// well as on the error's kind, so a change to the searched words can move a failure from one text
// to another.
TEST_F(ServiceClient, TransportFailuresBecomeTheirTexts)
{
    struct Case {
        net::NetError error;
        std::string message;
    };
    // The kind Connect leads to two texts: the certificate problem gives the secure-connection
    // text, the refused connection the cannot-reach text. Other leads to three: the TLS handshake,
    // the DNS lookup and the general text. The timeout row has an address in its description, and
    // none of it may show in the result.
    const Case cases[] = {
        { net::make_net_error(net::NetErrorKind::Timeout, "operation timed out after 30000 ms (https://h/x)"),
            "OpenSubtitles took too long to respond. Please try again." },
        { net::make_net_error(net::NetErrorKind::Connect, "SSL certificate problem: self-signed certificate"),
            "Could not establish a secure connection to OpenSubtitles. Check the device date and time, then "
            "try "
            "again." },
        { net::make_net_error(net::NetErrorKind::Other, "TLS alert, handshake failure"),
            "Could not establish a secure connection to OpenSubtitles. Check the device date and time, then "
            "try "
            "again." },
        { net::make_net_error(
              net::NetErrorKind::Connect, "Failed to connect to 127.0.0.1 port 9", { "Connection refused" }),
            "Cannot reach OpenSubtitles. Check your internet connection." },
        { net::make_net_error(net::NetErrorKind::Other, "DNS lookup broke"),
            "Cannot reach OpenSubtitles. Check your internet connection." },
        { net::make_net_error(net::NetErrorKind::Other, "Server returned nothing"),
            "Something went wrong while contacting OpenSubtitles." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description);
        // Status 0 marks a failure in which no HTTP status was received, which sets it apart from
        // the statuses in the test above.
        EXPECT_EQ(os_network_error_message(c.error), (SubtitleError { c.message, 0 }));
    }
}

// The retry belongs to os_request itself and applies to transport failures only; the status test
// above checks that an answered request is sent once.
TEST_F(ServiceClient, AConnectionFailureIsTriedOnceMore)
{
    // Nothing listens: both sends are refused, and the caller sees the one transport text.
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
    auto answer = os_request(service(), search(refused));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(
        answer.error(), (SubtitleError { "Cannot reach OpenSubtitles. Check your internet connection.", 0 }));

    // A server that fails every handshake counts the two attempts.
    auto broken = os_request(service(), search(m_service.broken_host()));
    ASSERT_FALSE(broken.has_value());
    // Part of the sentence is enough here, because the full text is already checked against
    // os_network_error_message. What matters is that a real failed handshake lands in this group,
    // since the fallback below depends on it.
    EXPECT_NE(broken.error().message.find("secure connection"), std::string::npos) << broken.error().message;
    // The first send and its single retry make two connections.
    EXPECT_EQ(m_service.broken().connections(), 2);
}

// The fallback wraps os_request, so each host it tries gets that function's own retry. The
// connection counter of the broken server is never reset, and the later checks build on the
// earlier ones.
TEST_F(ServiceClient, ASecureConnectionFailureFallsBackToTheDefaultHost)
{
    // The account's host fails its handshakes; the default API host answers.
    auto answer = os_request_with_fallback(service(), search(m_service.broken_host()));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_TRUE(answer->contains("data"));
    // Both attempts on the account's host are used up before the fallback starts.
    EXPECT_EQ(m_service.broken().connections(), 2);
    // The default host answers at once, so the fallback costs a single request there.
    EXPECT_EQ(m_service.api_requests("subtitles").size(), 1u);

    // Against the default host itself there is nothing to fall back to: two attempts in all.
    setting("opensubtitles_api_host", m_service.broken_host());
    auto failed = os_request_with_fallback(service(), search(m_service.broken_host()));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().status, 0);
    // The counter goes from 2 to 4: one send and one retry. A fallback to the same host would have
    // added two more.
    EXPECT_EQ(m_service.broken().connections(), 4);

    // Hosts are compared byte for byte: "localhost:P" is not "127.0.0.1:P", and a failure that
    // is no secure-connection failure is answered as it is.
    setting("opensubtitles_api_host", m_service.localhost_host());
    auto fallback = os_request_with_fallback(service(), search(m_service.broken_host()));
    ASSERT_TRUE(fallback.has_value()) << fallback.error().message;
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
    auto unreachable = os_request_with_fallback(service(), search(refused));
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error().message, "Cannot reach OpenSubtitles. Check your internet connection.");
    // The first fallback made one request and the localhost one the second. The refused port adds
    // none, although the default host was up and would have answered.
    EXPECT_EQ(m_service.api_requests("subtitles").size(), 2u);
}

// os_build_request only puts the request together and sends nothing, so the host can be a name
// that does not exist. The same request object is then stripped of its optional parts to see what
// disappears with them.
TEST_F(ServiceClient, BuildsTheAddressHeadersAndBody)
{
    OsRequest request { .host = "api.example:8443",
        .method = OsMethod::Post,
        .path = "download",
        .query = { { "query", "man of steel & co" }, { "b", "é/?" } },
        .token = "tok",
        .body = json { { "file_id", 7 } },
        .label = "x" };
    const auto built = os_build_request(service(), request);
    EXPECT_EQ(built.method, "POST");
    // Query pairs keep the order in which they were given, "query" before "b". A space becomes
    // "+", "&" becomes "%26" so that it cannot start a new pair, and "é" is escaped as its two
    // UTF-8 bytes, C3 and A9. The port stays in the address.
    EXPECT_EQ(built.url, "https://api.example:8443/api/v1/download?query=man+of+steel+%26+co&b=%C3%A9%2F%3F");
    EXPECT_EQ(built.body, R"({"file_id":7})");
    // Looks only in `built`, which it holds by reference. A missing header gives "(none)", so a
    // failed check shows that the header was absent and not empty.
    const auto header = [&](std::string_view name) -> std::string {
        for (const auto& h : built.headers)
            if (h.name == name)
                return h.value;
        return "(none)";
    };
    EXPECT_EQ(header("Api-Key"), test::FakeOpenSubtitles::API_KEY);
    EXPECT_EQ(header("Accept"), "application/json");
    EXPECT_EQ(header("User-Agent"), "VexaPlayer v1.0.4");
    EXPECT_EQ(header("Authorization"), "Bearer tok");
    EXPECT_EQ(header("Content-Type"), "application/json");

    request.query.clear();
    request.token.reset();
    request.body.reset();
    const auto bare = os_build_request(service(), request);
    // With no query pairs the address ends at the path, without a trailing "?".
    EXPECT_EQ(bare.url, "https://api.example:8443/api/v1/download");
    // This reads the first request again: it was built before the token was reset and must not
    // change with the OsRequest it came from.
    EXPECT_EQ(header("Authorization"), "Bearer tok");
    // The lambda above is tied to the first request, so the bare one is searched by hand. Without
    // a token the header has to be absent, not sent with an empty value.
    for (const auto& h : bare.headers)
        EXPECT_NE(h.name, "Authorization");
}

TEST_F(ServiceClient, RedirectsKeepTheKeyOnlyOnTheSameHost)
{
    // The service sends a first page to the same query without "page": the key goes along.
    auto first_page = os_request(service(),
        OsRequest { .host = m_service.host(),
            .path = "subtitles",
            .query = { { "languages", "fr" }, { "page", "1" }, { "query", "man of steel" } },
            .label = "x" });
    ASSERT_TRUE(first_page.has_value()) << first_page.error().message;
    EXPECT_FALSE((*first_page)["data"].empty());
    const auto both = m_service.api_requests("subtitles");
    // The redirect is followed inside the one os_request call, so the server sees the original
    // request and the redirected one.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].param("page"), "1");
    EXPECT_EQ(both[1].param("page"), std::nullopt);
    EXPECT_EQ(both[1].header("Api-Key"), test::FakeOpenSubtitles::API_KEY);

    // A redirect to another host gets neither the key nor the token.
    test::FakeHttpServer elsewhere(test::FakeHttpServer::Tls::Trusted);
    elsewhere.route("/landing", FakeReply::json(R"({"ok":true})"));
    m_service.server().route("/api/v1/moved", FakeReply::redirect(elsewhere.url("/landing"), 307));
    auto moved
        = os_request(service(), OsRequest { .host = m_service.host(), .path = "moved", .token = "secret" });
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    const auto landed = elsewhere.requests_for("/landing");
    ASSERT_EQ(landed.size(), 1u);
    // The request did reach the other host and its answer was used; only the two headers with
    // credentials were left behind.
    EXPECT_FALSE(landed[0].header("Api-Key").has_value());
    EXPECT_FALSE(landed[0].header("Authorization").has_value());
    // Shows that the token was really sent on the first hop. Otherwise its absence at the second
    // would prove nothing.
    EXPECT_EQ(m_service.api_requests("moved")[0].header("Authorization"), "Bearer secret");
}

// Comparing host and port alone would let the key through here, because only the scheme differs.
// The key would then cross the network unencrypted.
TEST_F(ServiceClient, ARedirectToPlainHttpOnTheSameHostGoesWithoutTheKey)
{
    // https://127.0.0.1:P and http://127.0.0.1:P: the same host and port, another scheme.
    test::SharedSchemePort shared(m_service.server().port());
    // The route is set on the service's own server although the call goes to shared.host(): the
    // encrypted request to the shared port is recorded by that server, while the plain one is kept
    // in plain_heads().
    m_service.server().route(
        "/api/v1/downgrade", FakeReply::redirect("http://" + shared.host() + "/plain", 302));
    auto answer = os_request(
        service(), OsRequest { .host = shared.host(), .path = "downgrade", .token = "secret", .label = "x" });
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(m_service.api_requests("downgrade").at(0).header("Api-Key"), test::FakeOpenSubtitles::API_KEY);
    const auto heads = shared.plain_heads();
    ASSERT_EQ(heads.size(), 1u);
    std::string head = heads[0];
    // HTTP header names may be written in any case, so the whole head is lowered before the
    // search. The parameter is an unsigned char because std::tolower is undefined for negative
    // values other than EOF.
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    // The method is in lower case only because of the transform above.
    EXPECT_TRUE(head.starts_with("get /plain ")) << head;
    EXPECT_EQ(head.find("api-key:"), std::string::npos) << head;
    EXPECT_EQ(head.find("authorization:"), std::string::npos) << head;
}

TEST_F(ServiceClient, AnswersNestedPastTheBoundAreNoJson)
{
    // The object is one level: 255 arrays inside it reach the bound, 256 pass it.
    const auto nested = [](int arrays) {
        // nested(2) gives {"data":[[]]}, which is three levels deep: the object and two arrays.
        return R"({"data":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // 255 arrays and the object make 256 levels, the deepest answer that is still read.
    m_service.server().route("/api/v1/status", FakeReply::json(nested(255)));
    EXPECT_TRUE(os_request(service(), OsRequest { .host = m_service.host(), .path = "status", .label = "x" })
                    .has_value());
    // 256 arrays make 257 levels, one too many. The row with 100'000 checks that an extreme depth
    // ends in the same error and not in a crash.
    for (const int arrays : { 256, 100'000 }) {
        SCOPED_TRACE(arrays);
        m_service.server().route("/api/v1/status", FakeReply::json(nested(arrays)));
        auto answer
            = os_request(service(), OsRequest { .host = m_service.host(), .path = "status", .label = "x" });
        ASSERT_FALSE(answer.has_value());
        // An answer that is too deep is treated like one that is no JSON at all: the label with
        // the 502 text.
        EXPECT_EQ(answer.error(), (SubtitleError { "x: empty response.", 502 }));
    }
}

TEST_F(ServiceClient, NormalizesTheHostOfASignInReply)
{
    const std::pair<std::string, std::string> cases[] = {
        { "  https://vip-api.opensubtitles.com/api/v1  ", "vip-api.opensubtitles.com" },
        { "api.opensubtitles.com", "api.opensubtitles.com" },
        { "https://https://h.example/", "h.example" },
        { "http://h.example:8080/x", "h.example:8080" },
        { "HTTPS://h.example", "HTTPS:" },
        { "", "default.example" },
        { "https://", "default.example" },
        { " / ", "default.example" },
    };
    for (const auto& [base_url, host] : cases) {
        SCOPED_TRACE(base_url);
        // The default steps in whenever nothing is left: " / " is trimmed to "/", cut at the slash
        // and is then empty.
        EXPECT_EQ(normalize_base_url(base_url, "default.example"), host);
    }
}

TEST_F(ServiceClient, NothingIsSentWithoutAKeyOrHost)
{
    // One setting is blanked per round while the other stays valid, so each is shown to be
    // required by itself.
    for (const std::string key : { "opensubtitles_api_key", "opensubtitles_api_host" }) {
        SCOPED_TRACE(key);
        // Spaces count as no value, the same as a missing setting.
        setting(key, "  ");
        EXPECT_FALSE(service().configured());
        // The request names a host that works, so the refusal comes from the configuration and not
        // from the address.
        auto answer = os_request(service(), search(m_service.host()));
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), not_configured_error());
        const auto status = m_lib.ok("opensubs_status");
        EXPECT_EQ(status, json({ { "configured", false }, { "username", nullptr }, { "user", nullptr } }));
        m_lib.fails("opensubs_login",
            { { "username", test::FakeOpenSubtitles::USERNAME },
                { "password", test::FakeOpenSubtitles::PASSWORD } });
        // Refresh and sign-out succeed without a configuration, while sign-in and search fail.
        m_lib.ok("opensubs_refresh");
        m_lib.ok("opensubs_logout");
        EXPECT_EQ(m_lib.fails("opensubs_search",
                      { { "target", { { "kind", "movie" }, { "id", 1 }, { "language", "en" } } } }),
            R"({"message":"Online subtitles aren't available in this build of Vexa Player.","status":503})");
        // Puts every setting back, so that the next round again has only one blank key.
        const json settings = m_service.settings();
        for (const auto& [name, value] : settings.items())
            setting(name, value.get<std::string>());
    }
    // Checked once after both rounds, so it covers the sign-in, refresh, sign-out and search
    // commands as well as the direct call.
    EXPECT_TRUE(m_service.server().requests().empty());
}

} // namespace
} // namespace vexa::subtitles
