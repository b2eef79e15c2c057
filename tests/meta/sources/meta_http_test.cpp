/*
 * Checks the HTTP layer for TMDB and Cinemeta: which credentials and locale a request gets, when
 * it is repeated, and which error code and message a failure becomes. build_tmdb_auth turns a key
 * into an ordered list of credentials, and tmdb_get tries them in that order, with pauses taken
 * through a recorder that the tests compare with the expected lengths. Cinemeta needs no
 * credentials but shares the depth limit and the handling of unreadable answers. Scripted replies
 * drive the retry rules, and a stalled server shows what happens on a time-out.
 */
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.h"
#include "meta/meta_fakes.h"
#include "meta/sources/meta_http.h"
#include "net/http_client.h"

namespace vexa::meta {
namespace {

using std::chrono::milliseconds;
using test::FakeReply;
using test::FakeRequest;

TEST(TmdbAuth, KeysAndLocales)
{
    MetaServices services;
    services.default_tmdb_token = "eyJdefault.token.value";
    services.default_tmdb_api_key = "defaultkey";
    using Kind = TmdbCredential::Kind;
    // The order matters: the token comes first and the API key is the second choice, tried after
    // the token is rejected.
    const std::vector<TmdbCredential> defaults
        = { { Kind::Bearer, "eyJdefault.token.value" }, { Kind::ApiKey, "defaultkey" } };
    struct Case {
        std::optional<std::string> key;
        std::vector<TmdbCredential> credentials;
    };
    // Spaces around a key are trimmed, and a key of white space alone, including a no-break space,
    // counts as none. A bearer token starts with "eyJ" and has exactly three parts separated by
    // dots, so "eyJa.b" with two and "eyJa.b.c.d" with four are API keys. A key of the user's own
    // replaces both defaults instead of being put before them.
    const Case cases[] = {
        { std::nullopt, defaults },
        { "", defaults },
        { " \t\u00a0", defaults },
        { "  abc123  ", { { Kind::ApiKey, "abc123" } } },
        { " eyJa.b.c ", { { Kind::Bearer, "eyJa.b.c" } } },
        { "eyJa.b", { { Kind::ApiKey, "eyJa.b" } } },
        { "eyJa.b.c.d", { { Kind::ApiKey, "eyJa.b.c.d" } } },
        { "xeyJa.b.c", { { Kind::ApiKey, "xeyJa.b.c" } } },
        { "eyJ", { { Kind::ApiKey, "eyJ" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.value_or("(none)"));
        const auto auth = build_tmdb_auth(services, c.key, "en-US");
        EXPECT_EQ(auth.credentials, c.credentials);
        EXPECT_EQ(auth.locale, "en-US");
    }
    // Without defaults and without a key the list is empty, which is not an error at this point;
    // tmdb_get reports it later.
    EXPECT_TRUE(build_tmdb_auth(MetaServices {}, std::nullopt, "en-US").credentials.empty());

    // Only the exact lower-case codes are mapped. Other spellings and regional forms such as "FR"
    // or "fr-CA" fall back to en-US, as does an empty language.
    const std::pair<const char*, const char*> locales[] = { { "fr", "fr-FR" }, { "de", "de-DE" },
        { "es", "es-ES" }, { "it", "it-IT" }, { "pt", "pt-PT" }, { "tr", "tr-TR" }, { "ar", "ar-SA" },
        { "FR", "en-US" }, { "fr-CA", "en-US" }, { "pt-BR", "en-US" }, { "en", "en-US" }, { "", "en-US" } };
    for (const auto& [language, locale] : locales) {
        SCOPED_TRACE(language);
        MetaConfig config;
        config.language = language;
        EXPECT_EQ(tmdb_auth_for_language(services, config).locale, locale);
    }
}

// A TMDB stand-in that answers each request with the next scripted reply.
class ScriptedTmdb : public ::testing::Test {
protected:
    void script(std::vector<FakeReply> replies)
    {
        // The route's handler runs after this function has returned, so it shares ownership of the
        // replies and of the counter. Each call to script() installs a new handler that starts
        // again at the first reply.
        auto queue = std::make_shared<std::vector<FakeReply>>(std::move(replies));
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        m_server.route("/3/movie/1", [queue, next](const FakeRequest&) {
            const std::size_t index = (*next)++;
            // A request beyond the script gets a 418, a status no case uses, so an unexpected
            // retry shows up as a failure instead of repeating the last reply.
            return index < queue->size() ? (*queue)[index] : FakeReply::json("{}", 418);
        });
    }

    // An empty list stands for the built-in token and key, so a test without any credentials has
    // to call tmdb_get itself.
    Result<Json, MetaError> get(std::vector<TmdbCredential> credentials = {})
    {
        if (credentials.empty())
            credentials = build_tmdb_auth(m_services, std::nullopt, "en-US").credentials;
        return tmdb_get(
            m_services, credentials, "/movie/1", { { "language", "en-US" }, { "query", "a b&c" } });
    }

    // Counts since the server started, not since the last script(), so a test with several cases
    // has to compare before and after.
    std::size_t requests() { return m_server.requests_for("/3/movie/1").size(); }

    test::FakeHttpServer m_server;
    std::shared_ptr<testing::RecordedWaits> m_waits = std::make_shared<testing::RecordedWaits>();
    // Built from the server's origin and the recorder, so both must be declared above it.
    MetaServices m_services = testing::services_for(m_server.origin(), m_server.origin(), m_waits);
};

// A null value leaves the header out, which is a different case from "0".
FakeReply with_retry_after(const char* value)
{
    FakeReply reply = FakeReply::json("{}", 429);
    if (value != nullptr)
        reply.headers.emplace_back("Retry-After", value);
    return reply;
}

TEST_F(ScriptedTmdb, RetryBudgets)
{
    struct Case {
        const char* name;
        std::vector<FakeReply> replies;
        std::optional<std::string> code; // none: success
        std::string message;
        std::size_t requests;
        // The pauses expected, in order. A Retry-After of 0 leaves no entry.
        std::vector<milliseconds> waits;
    };
    const auto ok = FakeReply::json(R"({"id":1})");
    const auto status = [](int code) { return FakeReply::json("{}", code); };
    // A 401 moves on to the next credential at once and does not use up the retry, while a 429,
    // 500 or 503 may be repeated one time in total. After a 429 the pause is the Retry-After in
    // seconds, cut to 3000 ms, or 1000 ms when the header is missing or a date; after a 500 or 503
    // it is 600 ms. So 401, 503, 200 takes three requests and one pause of 600 ms, and 429
    // followed by 503 ends with the 503's error.
    const Case cases[] = {
        { "token rejected, key accepted", { status(401), ok }, std::nullopt, "", 2, {} },
        { "both rejected", { status(401), status(401) }, "tmdb_auth", "TMDB did not accept the API key", 2,
            {} },
        { "retry-after 120", { with_retry_after("120"), ok }, std::nullopt, "", 2, { milliseconds(3000) } },
        { "retry-after +2", { with_retry_after("+2"), ok }, std::nullopt, "", 2, { milliseconds(2000) } },
        { "no retry-after", { with_retry_after(nullptr), ok }, std::nullopt, "", 2, { milliseconds(1000) } },
        { "retry-after date", { with_retry_after("Wed, 21 Oct 2026 07:28:00 GMT"), ok }, std::nullopt, "", 2,
            { milliseconds(1000) } },
        { "retry-after 0", { with_retry_after("0"), ok }, std::nullopt, "", 2, {} },
        // Numbers past any sensible wait are clamped before they are turned into milliseconds.
        { "retry-after 18 digits", { with_retry_after("999999999999999999"), ok }, std::nullopt, "", 2,
            { milliseconds(3000) } },
        { "retry-after 25 digits", { with_retry_after("+0000009223372036854775808000"), ok }, std::nullopt,
            "", 2, { milliseconds(3000) } },
        { "429 twice", { with_retry_after("0"), with_retry_after("0") }, "rate_limited",
            "TMDB is busy, try again in a moment", 2, {} },
        { "503 twice", { status(503), status(503) }, "server", "TMDB returned error 503", 2,
            { milliseconds(600) } },
        { "500 then 200", { status(500), ok }, std::nullopt, "", 2, { milliseconds(600) } },
        { "429 then 503 share the budget", { with_retry_after("0"), status(503) }, "server",
            "TMDB returned error 503", 2, {} },
        { "404 never repeated", { status(404), ok }, "not_found", "Not found on TMDB", 1, {} },
        { "403", { status(403) }, "server", "TMDB returned error 403", 1, {} },
        { "401 then 503 on the key", { status(401), status(503), ok }, std::nullopt, "", 3,
            { milliseconds(600) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_waits->waits.clear();
        // The request log grows over all cases, so only the difference belongs to this one.
        const std::size_t before = requests();
        script(c.replies);
        auto answer = get();
        if (c.code) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().code, *c.code);
            EXPECT_EQ(answer.error().message, c.message);
        } else {
            ASSERT_TRUE(answer) << answer.error().message;
            EXPECT_EQ((*answer)["id"], 1);
        }
        EXPECT_EQ(requests() - before, c.requests);
        EXPECT_EQ(m_waits->taken(), c.waits);
    }
}

// The value kept in the error is separate from the pause taken: it has its own limit of 86,400
// seconds, so "40" stays 40 although a pause would be cut to 3. A missing header or a date gives
// no value, which callers can tell apart from 0.
TEST_F(ScriptedTmdb, TheLastThrottledAnswerCarriesItsRetryAfter)
{
    struct Case {
        const char* retry_after;
        std::optional<std::chrono::seconds> kept;
    };
    const Case cases[] = {
        { "0", std::chrono::seconds(0) },
        { "40", std::chrono::seconds(40) },
        { "99999999999999999999", std::chrono::seconds(86'400) },
        { nullptr, std::nullopt },
        { "Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retry_after ? c.retry_after : "(none)");
        // The first 429 uses up the single retry without a pause, so the second one, with the
        // header under test, is the answer reported.
        script({ with_retry_after("0"), with_retry_after(c.retry_after) });
        const auto answer = get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "rate_limited");
        EXPECT_EQ(answer.error().retry_after, c.kept);
    }
}

TEST_F(ScriptedTmdb, WithoutAnyKeyNothingIsSentAndTheUserIsAskedForOne)
{
    // A copy built without the built-in credentials, with the built-in choice (no key of the
    // user's own): not a rejected key, and no request.
    MetaServices bare = m_services;
    bare.default_tmdb_token.clear();
    bare.default_tmdb_api_key.clear();
    for (const std::optional<std::string>& key :
        { std::optional<std::string>(), std::optional<std::string>("  ") }) {
        const auto auth = build_tmdb_auth(bare, key, "en-US");
        const auto answer = tmdb_get(bare, auth.credentials, "/movie/1", {});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "tmdb_no_key");
        EXPECT_EQ(answer.error().message,
            "This copy of Vexa Player has no TMDB key of its own. Choose \"Use my own key\" in the settings "
            "and "
            "enter your free TMDB key.");
        // The missing key has a code of its own, yet it belongs to the key failures just as a
        // rejected key does.
        EXPECT_TRUE(is_tmdb_key_failure(answer.error()));
    }
    EXPECT_EQ(requests(), 0u);
}

TEST_F(ScriptedTmdb, DeeplyNestedAnswersAreRefusedBeforeAnyReaderWalksThem)
{
    const std::size_t depth = 1'000'000;
    // The brackets balance, so this is valid JSON and is refused for its depth alone. The shallow
    // body has 201 levels, the object and 200 arrays, and stays below the limit of 256.
    const std::string nested = R"({"results":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const std::string shallow = R"({"results":)" + std::string(200, '[') + std::string(200, ']') + "}";
    // One reply for each of the two calls. If the refusal were retried, the first call would take
    // the shallow body and succeed.
    script({ FakeReply::json(nested), FakeReply::json(shallow) });
    const auto refused = get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "server");
    EXPECT_EQ(refused.error().message, "TMDB: nested deeper than 256 levels");
    // Depth a real answer may have is read as before.
    ASSERT_TRUE(get());

    m_server.route("/meta/movie/tt1.json", FakeReply::json(nested));
    // The same limit applies to Cinemeta, with its own name in the message.
    const auto cinemeta = cinemeta_get(m_services, "/meta/movie/tt1.json");
    ASSERT_FALSE(cinemeta);
    EXPECT_EQ(cinemeta.error().message, "Cinemeta: nested deeper than 256 levels");
}

TEST_F(ScriptedTmdb, SendsEachCredentialItsOwnWay)
{
    // The 401 forces the change of credential, so one call shows both ways of sending.
    script({ FakeReply::json("{}", 401), FakeReply::json("{}") });
    ASSERT_TRUE(get());
    const auto sent = m_server.requests_for("/3/movie/1");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + test::FakeTmdb::TOKEN);
    // With the token in the header, the query must not carry a key as well.
    EXPECT_EQ(sent[0].param("api_key"), std::nullopt);
    // In a query a space becomes a plus sign and the ampersand is encoded, so the value "a b&c"
    // cannot split into two parameters.
    EXPECT_EQ(sent[0].target, "/3/movie/1?language=en-US&query=a+b%26c");
    EXPECT_EQ(sent[1].header("Authorization"), std::nullopt);
    // The key goes into the query behind the caller's own parameters, and no Authorization header
    // is sent.
    EXPECT_EQ(sent[1].target,
        std::string("/3/movie/1?language=en-US&query=a+b%26c&api_key=") + test::FakeTmdb::API_KEY);
}

TEST_F(ScriptedTmdb, BadAnswersBecomeServerErrors)
{
    // This reply arrives whole but its JSON ends early. The next one is complete JSON whose
    // transfer is cut short, so the two fail at different stages.
    FakeReply truncated = FakeReply::json(R"({"id":1,"title":"A Go)");
    FakeReply cut = FakeReply::json(std::string(R"({"id":1,"overview":")") + std::string(4000, 'x') + "\"}");
    cut.cut_after = 100;
    const std::pair<const char*, FakeReply> cases[] = {
        { "html", FakeReply { 200, {}, "<html><body>Gateway</body></html>", "text/html" } },
        { "truncated json", truncated },
        { "empty body", FakeReply::json("") },
        { "cut off", cut },
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        // One reply is enough, since an unreadable body is not retried. A second request would get
        // the 418 and the message would lose its expected prefix.
        script({ reply });
        auto answer = get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "server");
        EXPECT_TRUE(answer.error().message.starts_with("TMDB: ")) << answer.error().message;
        // An API key travels in the query string, so an error text that quoted the URL would show
        // it to the user.
        EXPECT_EQ(answer.error().message.find(test::FakeTmdb::API_KEY), std::string::npos);
    }
}

// A connection that cannot be made ends the call at once: there is no pause, and the message must
// not contain the key that was in use.
TEST(TmdbGet, NoAnswerIsANetworkErrorWithoutRetry)
{
    auto waits = std::make_shared<testing::RecordedWaits>();
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
    const auto services = testing::services_for(closed, closed, waits);
    auto answer
        = tmdb_get(services, build_tmdb_auth(services, "secretkey123456", "en-US").credentials, "/x", {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "network");
    EXPECT_EQ(answer.error().message.find("secretkey123456"), std::string::npos);
    EXPECT_TRUE(waits->taken().empty());
}

// Cinemeta has no second credential to turn to, so a 401 is reported like other refused requests
// after a single try. Only the 500 and 503 are repeated.
TEST(CinemetaGet, RetriesOnceAfterAServerError)
{
    test::FakeHttpServer server;
    auto waits = std::make_shared<testing::RecordedWaits>();
    const auto services = testing::services_for(server.origin(), server.origin(), waits);
    auto count = std::make_shared<std::atomic<int>>(0);
    struct Case {
        const char* name;
        // One status per expected request, so the length of the list is also the expected number
        // of requests.
        std::vector<int> statuses;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        { "500 then 200", { 500, 200 }, std::nullopt },
        { "503 twice", { 503, 503 }, "Cinemeta returned error 503" },
        { "401", { 401 }, "Cinemeta returned error 401" },
        { "404", { 404 }, "Not found on Cinemeta" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *count = 0;
        // The handler owns a copy of the statuses and a share of the counter, so it does not
        // depend on the loop variable.
        server.route("/meta/movie/tt1.json", [statuses = c.statuses, count](const FakeRequest&) {
            const int index = (*count)++;
            // The body is the same for each status, so the status alone decides the outcome.
            return FakeReply::json(R"({"meta":{"id":"tt1"}})", statuses.at(static_cast<std::size_t>(index)));
        });
        auto answer = cinemeta_get(services, "/meta/movie/tt1.json");
        // Catches a missing retry as well as one too many.
        EXPECT_EQ(*count, static_cast<int>(c.statuses.size()));
        if (c.message) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message, *c.message);
        } else {
            ASSERT_TRUE(answer);
            EXPECT_EQ((*answer)["meta"]["id"], "tt1");
        }
    }
    // A body that breaks off is a server error here too, with the prefix naming the service.
    server.route("/meta/movie/tt2.json", FakeReply::json("[1,2"));
    auto broken = cinemeta_get(services, "/meta/movie/tt2.json");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, "server");
    EXPECT_TRUE(broken.error().message.starts_with("Cinemeta: "));
}

// A server that stops answering: each request waits on an event the test sets at the end,
// so only the client's own time-out (capped for the test) can end the call.
class StalledServer : public ::testing::Test {
protected:
    // The cap is set through a free function and not held by the fixture, so TearDown has to undo
    // it or it would carry over to tests that run later in the same process.
    void SetUp() override { net::cap_timeouts_for_testing(milliseconds(300)); }
    // Runs before the members are destroyed, so handlers that still wait are released while the
    // server exists. Without this they could stay blocked for up to 60 seconds.
    void TearDown() override
    {
        m_release.set_value();
        net::cap_timeouts_for_testing(milliseconds(0));
    }

    test::FakeReply stall_then(test::FakeReply reply)
    {
        // The limit ends the wait even if the event is never set, so a broken test cannot hang for
        // good.
        m_released.wait_for(std::chrono::seconds(60));
        return reply;
    }

    // The future is taken from the promise, so the promise must be declared first. Both stand
    // above the server and are therefore destroyed after it, since its handlers use them.
    std::promise<void> m_release;
    // Shared, because several requests may wait for the same event.
    std::shared_future<void> m_released = m_release.get_future().share();
    test::FakeHttpServer m_server;
    std::shared_ptr<testing::RecordedWaits> m_waits = std::make_shared<testing::RecordedWaits>();
    MetaServices m_services = testing::services_for(m_server.origin(), m_server.origin(), m_waits);
};

TEST_F(StalledServer, EndsAsATimeOut)
{
    // One counter serves both routes, so the second check below includes the TMDB call.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto stall = [this, calls](const FakeRequest&) {
        // Counted before the wait, so a request the client gives up on is included.
        ++*calls;
        return stall_then(FakeReply::json("{}"));
    };
    m_server.route("/3/movie/1", stall);
    m_server.route("/meta/movie/tt1.json", stall);

    auto tmdb = tmdb_get(
        m_services, build_tmdb_auth(m_services, std::nullopt, "en-US").credentials, "/movie/1", {});
    ASSERT_FALSE(tmdb);
    EXPECT_EQ(tmdb.error().code, "network");
    EXPECT_EQ(tmdb.error().message, "Server not responding. Try again later.");
    EXPECT_EQ(*calls, 1); // no second credential, no retry

    auto cinemeta = cinemeta_get(m_services, "/meta/movie/tt1.json");
    ASSERT_FALSE(cinemeta);
    EXPECT_EQ(cinemeta.error().code, "network");
    EXPECT_EQ(cinemeta.error().message, "Server not responding. Try again later.");
    // One TMDB request plus two from Cinemeta.
    EXPECT_EQ(*calls, 3); // Cinemeta tries a time-out once more
}

} // namespace
} // namespace vexa::meta
