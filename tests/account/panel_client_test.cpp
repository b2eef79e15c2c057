/*
 * Checks how panel requests are built and sent, and how each reply becomes a JSON value or a
 * PanelError, against a local fake HTTP server. Tables of cases fix the mapping from status and
 * body to result, from error to command error, and from text to path segment. The PanelOrigin
 * tests store the service origin as a setting and go through panel_send, which looks it up there,
 * while the other sending tests pass the origin to panel_send_to themselves.
 */
#include <gtest/gtest.h>

#include "account/account_error.h"
#include "account/account_state.h"
#include "account/panel_client.h"
#include "data/settings_store.h"
#include "data/store_fixture.h"
#include "fakes/fake_http_server.h"
#include "util/utf8.h"

namespace vexa::account {
namespace {

using test::FakeHttpServer;
using test::FakeReply;

TEST(PanelClient, AnswersBecomeValuesOrFailures)
{
    FakeHttpServer server(FakeHttpServer::Tls::Trusted);
    // A refusal of megabytes is cut to a sentence's length before it becomes a text.
    const auto huge = [](char c) { return std::string(10'000'000, c); };
    // The three dots count towards the limit, so a cut text is exactly MAX_SHOWN_OUTSIDE_CHARS
    // long.
    const auto cut = [](char c) { return std::string(util::MAX_SHOWN_OUTSIDE_CHARS - 3, c) + "..."; };
    struct Case {
        std::string name;
        FakeReply reply;
        // Either the parsed body or the error. A null value means that a successful reply had no
        // content; a body holding the literal null is refused as unexpected, so the two cannot be
        // confused.
        Result<nlohmann::json, PanelError> expected;
    };
    // The status is judged before the body: 429, 502 and 600 give fixed texts whatever was sent.
    // For the 4xx replies, message is preferred to error as the text and code to error as the
    // code, so a lone error fills both. A code that is a number is dropped while the message and
    // key beside it stay, and a body without usable text falls back to a sentence chosen by
    // status.
    const Case cases[] = {
        { "object", FakeReply::json(R"({"a":1})"), nlohmann::json { { "a", 1 } } },
        { "byte-order marks first", FakeReply::json("\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}"),
            nlohmann::json { { "a", 1 } } },
        { "only blanks", FakeReply::text(" \r\n \n"), nlohmann::json(nullptr) },
        { "no body", FakeReply::text("", 204), nlohmann::json(nullptr) },
        { "not JSON", FakeReply::text("OK"), std::unexpected(PanelError::unexpected()) },
        { "literal null", FakeReply::json("null"), std::unexpected(PanelError::unexpected()) },
        { "trailing text", FakeReply::json(R"({"a":1} x)"), std::unexpected(PanelError::unexpected()) },
        { "429 with a body", FakeReply::json(R"({"message":"slow"})", 429),
            std::unexpected(PanelError::rate_limited()) },
        { "502", FakeReply::text("bad gateway", 502),
            std::unexpected(PanelError::network("Server error. Please try again later.")) },
        { "600", FakeReply::text("", 600),
            std::unexpected(PanelError::network("Connection error (600). Please try again.")) },
        { "401 error only", FakeReply::json(R"({"error":"INVALID_KEY"})", 401),
            std::unexpected(PanelError::api(401, "INVALID_KEY", "INVALID_KEY")) },
        { "403 HTML", FakeReply::text("<html>no</html>", 403),
            std::unexpected(PanelError::api(403, "Access denied. Please verify your device key.")) },
        { "400 number code", FakeReply::json(R"({"message":"Bad id","code":7,"key":"k"})", 400),
            std::unexpected(PanelError::api(400, "Bad id", std::nullopt, "k")) },
        { "418 no body", FakeReply::text("", 418),
            std::unexpected(PanelError::api(418, "Connection error (418). Please try again.")) },
        { "404 code and message", FakeReply::json(R"({"code":"GONE","message":"Gone","error":"x"})", 404),
            std::unexpected(PanelError::api(404, "Gone", "GONE")) },
        { "400 of megabytes",
            FakeReply::json(
                nlohmann::json({ { "message", huge('m') }, { "code", huge('c') }, { "key", huge('k') } })
                    .dump(),
                400),
            std::unexpected(PanelError::api(400, cut('m'), cut('c'), cut('k'))) },
        { "403 error of megabytes", FakeReply::json(nlohmann::json({ { "error", huge('e') } }).dump(), 403),
            std::unexpected(PanelError::api(403, cut('e'), cut('e'))) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round sets the reply for the same path anew, so the cases depend on one another in
        // no way but this.
        server.route("/api/x", c.reply);
        const auto sent = panel_send_to(server.origin(), panel_request("GET", "/api/x"));
        // Must stop the test on a mismatch, because the branches below read the value or the error
        // of both sides.
        ASSERT_EQ(sent.has_value(), c.expected.has_value());
        if (sent)
            EXPECT_EQ(*sent, *c.expected);
        else
            EXPECT_EQ(sent.error(), c.expected.error());
    }
}

TEST(PanelClient, CommandErrorsCarryTextCodeAndTransience)
{
    struct Case {
        PanelError error;
        std::string json;
    };
    // Only an error the panel itself answered with is final; the other kinds are transient, and
    // they carry a null code instead of leaving the key out.
    const Case cases[] = {
        { PanelError::unexpected(),
            R"({"code":null,"message":"Unexpected response from the server","transient":true})" },
        { PanelError::rate_limited(),
            R"({"code":null,"message":"Too many requests. Please wait a moment.","transient":true})" },
        { PanelError::network("down"), R"({"code":null,"message":"down","transient":true})" },
        { PanelError::api(401, "Denied", "INVALID_KEY"),
            R"({"code":"INVALID_KEY","message":"Denied","transient":false})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Compared as text, so the key order and the explicit null are checked too.
        EXPECT_EQ(serialize_account_command_error(panel_error_to_command_error(c.error)).dump(), c.json);
    }
}

TEST(PanelClient, RequestsCarryTheirMethodQueryAndJsonBody)
{
    FakeHttpServer server(FakeHttpServer::Tls::Trusted);
    server.route("/api/device/AB:CD/playlist", FakeReply::json("{}"));
    // The route above is spelled with a bare colon and matches because the segment encoder leaves
    // colons alone.
    PanelRequest request = panel_request("POST", "/api/device/" + panel_path_segment("AB:CD") + "/playlist");
    // The value has to be encoded: a bare & would end it, and the server would read key as "a b".
    with_query_pair(request, "key", "a b&c");
    with_json_body(request, nlohmann::ordered_json { { "name", "N" } });
    ASSERT_TRUE(panel_send_to(server.origin(), request).has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].param("key"), "a b&c");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"name":"N"})");
}

TEST(PanelClient, PathSegmentsEncodeOnlyWhatWouldChangeTheAddress)
{
    struct Case {
        std::string text;
        std::string segment;
    };
    // Characters that would end or split the segment are encoded, and so is the percent sign: "%e"
    // becomes "%25e", so decoding gives back the original text. Blanks, control characters and
    // non-ASCII text are encoded byte by byte, which turns é into two escapes. The punctuation in
    // the fourth case passes as it is.
    const Case cases[] = {
        { "0A:1B:2C:3D:4E:5F", "0A:1B:2C:3D:4E:5F" },
        { "a/b?c#d%e", "a%2Fb%3Fc%23d%25e" },
        { "x y\n", "x%20y%0A" },
        { "id-1_2.3~!$&'()*+,;=@", "id-1_2.3~!$&'()*+,;=@" },
        { "é", "%C3%A9" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(panel_path_segment(c.text), c.segment);
    }
}

class PanelOrigin : public test::StoreTest {
protected:
    AccountState m_account { m_db.db_path, m_db.writer };

    // The text is stored as given, without a check that it is a JSON string, which lets a test
    // store values such as 42.
    void store_origin(const std::string& json)
    {
        auto held = writer();
        ASSERT_TRUE(data::store_setting(held, SERVICE_ORIGIN_SETTING, json));
    }
};

TEST_F(PanelOrigin, IsTheStoredSettingWithoutTrailingSlashes)
{
    FakeHttpServer server(FakeHttpServer::Tls::Trusted);
    server.route("/api/ping", FakeReply::json(R"({"ok":true})"));
    for (const std::string slashes : { "", "/", "///" }) {
        SCOPED_TRACE(slashes);
        store_origin(nlohmann::json(server.origin() + slashes).dump());
        EXPECT_EQ(panel_base_url(m_account), server.origin());
        EXPECT_TRUE(panel_send(m_account, panel_request("GET", "/api/ping")).has_value());
    }
    // All three rounds reached the same path; a slash left on the origin would have asked for
    // "//api/ping".
    EXPECT_EQ(server.requests_for("/api/ping").size(), 3u);
}

TEST_F(PanelOrigin, WithoutAnOriginNothingIsSent)
{
    // The empty entry stands for a setting that was never stored and has to come first, because
    // the later rounds leave a row behind. The others are an empty string, a number and a string
    // of blanks, and all of them count as no origin.
    for (const std::string stored : { "", "\"\"", "42", "\"   \"" }) {
        SCOPED_TRACE(stored);
        if (!stored.empty())
            store_origin(stored);
        EXPECT_EQ(panel_base_url(m_account), "");
        auto sent = panel_send(m_account, panel_request("GET", "/api/ping"));
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error(), PanelError::network(std::string(NO_SERVICE_TEXT)));
        // A missing origin is reported like a network failure, so callers see it as something that
        // may pass.
        EXPECT_TRUE(is_transient(sent.error()));
    }
}

} // namespace
} // namespace vexa::account
