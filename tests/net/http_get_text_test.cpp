/*
 * Runs http_get_text against a local fake server and checks the parsed JSON it returns, as well as
 * the kind and message it gives on failure. A reply is built first, bound to a path with route and
 * then fetched through server.url, so the route has to be in place before the request. The
 * table-driven tests share one loop body, and SCOPED_TRACE names the case that failed.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.h"
#include "net/http_client.h"
#include "net/http_get_text.h"

using namespace std::chrono_literals;
using vexa::net::GetTextError;
using vexa::net::http_get_text;
using vexa::test::FakeHttpServer;
using vexa::test::FakeReply;

// nlohmann::json skips a single byte-order mark by itself, so the case with two marks shows that
// http_get_text strips them before parsing.
TEST(HttpGetText, ParsesTheAnswerAfterByteOrderMarksAndRepairedUtf8)
{
    FakeHttpServer server;
    FakeReply zipped = FakeReply::json(R"({"user_info":{"status":"Active"}})");
    zipped.gzip = true;
    struct Case {
        std::string name;
        FakeReply reply;
        nlohmann::json expected;
    };
    // In the invalid UTF-8 case, \xE9 opens a sequence that the following space breaks off, and
    // \xF0\x9F\x8E is a four-byte sequence without its last byte. Each broken sequence becomes one
    // U+FFFD (\xEF\xBF\xBD), so the three bytes of the second give one mark, not three.
    const Case cases[] = {
        { "object", FakeReply::json(R"({"a":1,"b":[true,null]})"),
            { { "a", 1 }, { "b", { true, nullptr } } } },
        { "two byte-order marks", FakeReply::json("\xEF\xBB\xBF\xEF\xBB\xBF[1,2]"), { 1, 2 } },
        { "invalid UTF-8 in a string", FakeReply::json("{\"name\":\"Caf\xE9 \xF0\x9F\x8E\"}"),
            { { "name", "Caf\xEF\xBF\xBD \xEF\xBF\xBD" } } },
        { "gzip", zipped, { { "user_info", { { "status", "Active" } } } } },
        { "served as text", FakeReply::text(" [] "), nlohmann::json::array() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same path, so the reply registered last has to be the one served.
        server.route("/player_api.php", c.reply);
        const auto value = http_get_text(server.url("/player_api.php?username=u&password=p"), 1 << 20);
        ASSERT_TRUE(value.has_value()) << value.error().message;
        EXPECT_EQ(*value, c.expected);
    }
}

// The status is judged before the body: /403 and /429 carry valid JSON and still fail with a
// message. With status 200, a body that is empty or not JSON gives UnexpectedResponse and no
// message.
TEST(HttpGetText, ReportsFailuresAsMessagesOrUnexpectedResponses)
{
    FakeHttpServer server;
    FakeReply cut = FakeReply::json(std::string(2000, ' ') + "{}");
    // The body is 2000 spaces plus "{}", 2002 bytes. Cutting it after 100 leaves the 1902 bytes
    // that the expected message names.
    cut.cut_after = 100;
    FakeReply silent = FakeReply::json("{}");
    // Far longer than the 300 ms cap set below, so the client gives up before this reply starts.
    silent.head_delay = 10s;
    server.route("/cut", cut);
    server.route("/silent", silent);
    server.route("/empty", FakeReply::json(""));
    server.route("/html", FakeReply::text("<html><body>Service unavailable</body></html>"));
    server.route("/403", FakeReply::json("{}", 403));
    server.route("/503", FakeReply::text("<html>busy</html>", 503));
    server.route("/429", FakeReply::json("{}", 429));
    const std::string refused
        = "http://127.0.0.1:" + std::to_string(vexa::test::closed_port()) + "/player_api.php";
    // The shared client waits minutes; the time-out case should not.
    vexa::net::cap_timeouts_for_testing(300ms);

    struct Case {
        std::string url;
        GetTextError::Kind kind;
        std::string message;
    };
    // Messages that quote the address must show password=*** in place of the value, even when the
    // address has no scheme and is refused as invalid.
    const Case cases[] = {
        { server.url("/empty"), GetTextError::Kind::UnexpectedResponse, "" },
        { server.url("/html"), GetTextError::Kind::UnexpectedResponse, "" },
        { server.url("/403"), GetTextError::Kind::Message,
            "Access denied. The playlist URL may have expired or credentials are invalid." },
        { server.url("/503"), GetTextError::Kind::Message, "Server error (503). Try again later." },
        { server.url("/429"), GetTextError::Kind::Message, "Server returned error 429" },
        { server.url("/silent"), GetTextError::Kind::Message, "Server not responding. Try again later." },
        { server.url("/cut?password=secret"), GetTextError::Kind::Message,
            "Network error: transfer closed with 1902 bytes remaining to read ("
                + server.url("/cut?password=***") + ")" },
        { refused, GetTextError::Kind::Message,
            "Connection refused. The server may be down or the URL is wrong." },
        { "server.example/player_api.php?password=secret", GetTextError::Kind::Message,
            "Network error: invalid URL: Bad scheme (server.example/player_api.php?password=***)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto value = http_get_text(c.url, 1 << 20);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().kind, c.kind);
        EXPECT_EQ(value.error().message, c.message);
    }
    vexa::net::cap_timeouts_for_testing(0ms);
}

TEST(HttpGetText, StopsReadingAtTheCapCountingDecodedBytes)
{
    // An answer of exactly the cap is read; one byte more is refused, whether its length is
    // announced, sent in chunks or hidden behind gzip (1 GiB of zeros in about 1 MB).
    constexpr std::size_t CAP = 64 * 1024;
    // Both bodies are an empty array padded with spaces: 1 + 65534 + 1 = 65536 bytes here, and
    // 65537 in over_cap. Both are valid JSON, so size alone decides between them.
    const std::string at_cap = "[" + std::string(CAP - 2, ' ') + "]";
    const std::string over_cap = "[" + std::string(CAP - 1, ' ') + "]";
    FakeHttpServer server;
    server.route("/at", FakeReply::json(at_cap));
    server.route("/over", FakeReply::json(over_cap));
    FakeReply chunked = FakeReply::json(over_cap);
    chunked.chunked = true;
    server.route("/chunked", chunked);
    FakeReply zipped = FakeReply::json(over_cap);
    // Nearly all spaces, this body compresses to a small fraction of the cap. Counting the bytes
    // as received would let it through; counting them decoded does not.
    zipped.gzip = true;
    server.route("/gzip", zipped);
    // The body is compressed already, so the header is added by hand and the gzip flag stays
    // unset.
    FakeReply bomb = FakeReply::json(vexa::test::compressed_zeros(1ull << 30, "gzip"));
    bomb.headers.emplace_back("Content-Encoding", "gzip");
    server.route("/bomb", bomb);

    const auto read = http_get_text(server.url("/at"), CAP);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, nlohmann::json::array());
    for (const char* path : { "/over", "/chunked", "/gzip", "/bomb" }) {
        SCOPED_TRACE(path);
        const auto refused = http_get_text(server.url(path), CAP);
        ASSERT_FALSE(refused.has_value());
        // A body that was read in full but failed to parse would give UnexpectedResponse, so this
        // kind shows that the cap ended the read.
        EXPECT_EQ(refused.error().kind, GetTextError::Kind::Message);
        EXPECT_EQ(refused.error().message, "The server's answer is larger than 64 KB and cannot be read.");
    }
    // The limit is written in the unit that suits it: 64 * 1024 gives "64 KB" and 16 << 20 gives
    // "16 MB".
    EXPECT_EQ(vexa::net::answer_too_large_text(16 << 20),
        "The server's answer is larger than 16 MB and cannot be read.");
}

TEST(HttpGetText, StopTokenCancels)
{
    FakeHttpServer server;
    server.route("/ok", FakeReply::json("{}"));
    std::stop_source source;
    // Stopping before the call makes the outcome independent of timing. The empty request list at
    // the end then shows that cancellation was noticed before anything reached the server.
    source.request_stop();
    const auto value = http_get_text(server.url("/ok"), 1 << 20, source.get_token());
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().kind, GetTextError::Kind::Cancelled);
    EXPECT_TRUE(server.requests().empty());
}
