// The account: sign-in rules, the stored record, the token expiry rule, the session's renewal
// and what it forgets, and the status commands.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "diagnostics/log.h"
#include "subtitles_fixture.h"

namespace vexa::subtitles {
namespace {

using nlohmann::json;
using test::FakeOpenSubtitles;
using test::FakeReply;

// Whole seconds since 1970, the unit of a token's "exp" field.
std::int64_t now_s()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes account records straight into the store, so a test can start from a given token without a
// sign-in request that would disturb its count of logins.
class SubtitleAccount : public testing::SubtitlesTest {
protected:
    // An account stored as a sign-in would leave it, with the given token sealed.
    void store_account(std::optional<std::string> token, std::string host = "")
    {
        // Without a token the account needs a renewal at its next use. An empty host stands for
        // the fake service's own host, and the user details start out empty.
        Account account { FakeOpenSubtitles::USERNAME, data::seal_secret(FakeOpenSubtitles::PASSWORD).value(),
            token ? data::seal_secret(*token) : std::nullopt, host.empty() ? m_service.host() : host, {} };
        store_os_account(st(), account);
    }
};

// The first four rows are refused before anything is sent, the wrong password by the service, and
// the last row signs in.
TEST_F(SubtitleAccount, SignInRules)
{
    struct Case {
        std::string username;
        std::string password;
        std::optional<SubtitleError> error;
    };
    // A username of spaces only is treated as empty. An e-mail address gets its own text, because
    // the service expects the username.
    const Case cases[] = {
        { "", "pw", SubtitleError { "Username and password are required.", 400 } },
        { "   ", "pw", SubtitleError { "Username and password are required.", 400 } },
        { "user", "", SubtitleError { "Username and password are required.", 400 } },
        { "me@example.com", "pw",
            SubtitleError { "Sign in with your OpenSubtitles username, not your e-mail address.", 400 } },
        { FakeOpenSubtitles::USERNAME, "wrong",
            SubtitleError { "OpenSubtitles sign-in expired or the username/password is incorrect.", 401 } },
        { "  vexa-tester\t", FakeOpenSubtitles::PASSWORD, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username + "/" + c.password);
        const auto sent = m_service.api_requests("login").size();
        auto login = os_login(service(), c.username, c.password);
        if (c.error) {
            ASSERT_FALSE(login.has_value());
            EXPECT_EQ(login.error(), *c.error);
            // A 401 comes from the service, so it costs one request. A 400 here is decided locally
            // and must cost none.
            EXPECT_EQ(m_service.api_requests("login").size(), sent + (c.error->status == 401 ? 1 : 0));
            continue;
        }
        ASSERT_TRUE(login.has_value()) << login.error().message;
        EXPECT_EQ(login->host, m_service.host());
        EXPECT_EQ(login->user.allowed_downloads, 20);
        EXPECT_EQ(login->user.level, "Sub leecher");
        // The username reaches the service trimmed: "  vexa-tester\t" is sent as "vexa-tester".
        const auto body = json::parse(m_service.api_requests("login").back().body);
        EXPECT_EQ(body, json({ { "username", "vexa-tester" }, { "password", FakeOpenSubtitles::PASSWORD } }));
    }
}

// The token is the one thing a sign-in reply must have. A missing or unusable host falls back to
// the default, and missing user details are left empty.
TEST_F(SubtitleAccount, SignInReplyWithoutTokenHostOrUser)
{
    struct Case {
        json reply;
        std::optional<std::string> host; // none: refused for want of a token
    };
    // "DEFAULT" is a marker that the comparison below replaces with the service's host. A value of
    // the wrong type counts as missing: base_url 5 gives the default host, and token 5 is refused
    // like an empty one.
    const Case cases[] = {
        { { { "token", "t" } }, "DEFAULT" },
        { { { "token", "t" }, { "base_url", "https://" } }, "DEFAULT" },
        { { { "token", "t" }, { "base_url", 5 } }, "DEFAULT" },
        { { { "token", "t" }, { "base_url", " https://vip.example/api " } }, "vip.example" },
        { { { "token", "" } }, std::nullopt },
        { { { "token", 5 } }, std::nullopt },
        { json::array(), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        m_service.server().route("/api/v1/login", FakeReply::json(c.reply.dump()));
        auto login = os_login(service(), "u", "p");
        if (!c.host) {
            ASSERT_FALSE(login.has_value());
            EXPECT_EQ(
                login.error(), (SubtitleError { "OpenSubtitles did not return a session token.", 401 }));
            continue;
        }
        ASSERT_TRUE(login.has_value());
        EXPECT_EQ(login->host, *c.host == "DEFAULT" ? m_service.host() : *c.host);
        // None of the replies has a user object, and that is no error: every detail is simply
        // unset.
        EXPECT_EQ(login->user, OsUser {});
    }
}

// Follows a sign-in through the command to the stored row: what the caller sees, what is written,
// and that a later refusal changes nothing.
TEST_F(SubtitleAccount, TheCommandStoresTheAccountSealed)
{
    const json status = m_lib.ok(
        "opensubs_login", { { "username", " vexa-tester " }, { "password", FakeOpenSubtitles::PASSWORD } });
    // The remaining downloads are null after a sign-in; opensubs_refresh can fill them in later.
    EXPECT_EQ(
        status, json::parse(R"({"configured":true,"username":"vexa-tester","user":{"allowedDownloads":20,
            "remainingDownloads":null,"level":"Sub leecher","vip":false,"resetTimeUtc":null}})"));
    const std::string row = stored(std::string(ACCOUNT_SETTING)).value();
    EXPECT_EQ(row.find(FakeOpenSubtitles::PASSWORD), std::string::npos);
    // A JWT starts with the base64 of a JSON object, and `{"` followed by a letter is encoded as
    // "eyJ". Finding these characters in the row would mean that the token is there in plain form.
    EXPECT_EQ(row.find("eyJ"), std::string::npos) << "the token is stored sealed";
    const auto account = read_account_json(row).value();
    // Sealing has to be reversible: a renewal needs the password again to sign in.
    EXPECT_EQ(data::open_secret(account.password), FakeOpenSubtitles::PASSWORD);
    EXPECT_TRUE(row.starts_with(R"({"username":"vexa-tester","password":")")) << row;

    // This name is refused for its "@" alone, before the service is asked.
    EXPECT_EQ(m_lib.fails("opensubs_login", { { "username", "a@b" }, { "password", "x" } }),
        R"({"message":"Sign in with your OpenSubtitles username, not your e-mail address.","status":400})");
    EXPECT_EQ(m_lib.ok("opensubs_status"), status) << "a refused sign-in keeps the stored account";
}

// The stored record is read strictly: one field of the wrong type makes the whole record
// unreadable. The service's own user fields, in the next test, are read one by one instead.
TEST_F(SubtitleAccount, StoredRecordReading)
{
    // Username, password and host are required. Token and user may be missing, the token may be
    // null, and unknown fields are ignored. A download count of 1.5 inside the user object is
    // enough to refuse the record.
    const std::pair<std::string, bool> cases[] = {
        { R"({"username":"u","password":"p","token":null,"host":"h","user":{}})", true },
        { R"({"username":"u","password":"p","host":"h"})", true },
        { R"({"username":"u","password":"p","host":"h","extra":1,"token":"t"})", true },
        { R"({"username":"u","password":"p","token":null})", false },
        { R"({"username":"u","password":5,"host":"h"})", false },
        { R"({"username":"u","password":"p","host":"h","token":5})", false },
        { R"({"username":"u","password":"p","host":"h","user":{"remainingDownloads":1.5}})", false },
        { R"([1])", false },
        { "", false },
    };
    for (const auto& [text, readable] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_account_json(text).has_value(), readable);
    }
    const Account account { "u", "p", std::nullopt, "h", OsUser { 20, 19, "L", true, "2025" } };
    // The fields are written in a fixed order, and a missing token as null, not left out.
    EXPECT_EQ(write_account_json(account),
        R"({"username":"u","password":"p","token":null,"host":"h","user":{"allowedDownloads":20,)"
        R"("remainingDownloads":19,"level":"L","vip":true,"resetTimeUtc":"2025"}})");
    // Whatever is written must read back as an equal account, or a stored sign-in would be lost or
    // changed at its next use.
    EXPECT_EQ(read_account_json(write_account_json(account)), account);
}

// Each field is taken or dropped by itself, so one odd value from the service does not cost the
// others.
TEST_F(SubtitleAccount, ServiceUserFields)
{
    const auto user = parse_os_user(json::parse(
        R"({"allowed_downloads":20,"remaining_downloads":17.0,"level":5,"vip":"yes","reset_time_utc":"soon"})"));
    // 17.0 is dropped although it is a whole number, because it is written as a floating-point
    // value. The level must be a string and vip a boolean. The reset time is kept as any string,
    // without being read as a date.
    EXPECT_EQ(user, (OsUser { 20, std::nullopt, std::nullopt, std::nullopt, "soon" }));
    EXPECT_EQ(parse_os_user(json::parse("[1]")), OsUser {});
    // 1e3 is a floating-point number to the JSON parser too, so it is dropped, while the negative
    // integer is kept as it is.
    EXPECT_EQ(parse_os_user(json::parse(R"({"allowed_downloads":1e3,"remaining_downloads":-2})")),
        (OsUser { std::nullopt, -2, std::nullopt, std::nullopt, std::nullopt }));
}

// Time is passed in as a fixed number, so the one-second edges can be checked without the clock
// moving between the lines.
TEST_F(SubtitleAccount, TokenExpiryRule)
{
    const std::int64_t now = 1'700'000'000;
    // The first and last parts are the same in every row; the result depends on the middle part
    // alone.
    const auto with_payload = [](std::string payload) { return "eyJhbGciOiJIUzI1NiJ9." + payload + ".sig"; };
    struct Case {
        std::string token;
        std::optional<std::int64_t> expiry;
        bool fresh;
    };
    // A token is fresh only with more than 60 seconds left: 61 is enough, 60 is not. The payload
    // rows expire at 1'700'000'100, which is 100 seconds ahead. An expiry written as a string or
    // as a floating-point number is not read.
    const Case cases[] = {
        { FakeOpenSubtitles::make_jwt(now + 61), now + 61, true },
        { FakeOpenSubtitles::make_jwt(now + 60), now + 60, false },
        { FakeOpenSubtitles::make_jwt(now - 5), now - 5, false },
        { with_payload("eyJleHAiOjE3MDAwMDAxMDB9"), 1'700'000'100, true }, // {"exp":1700000100}
        { with_payload("eyJleHAiOjE3MDAwMDAxMDB9=="), 1'700'000'100, true }, // padding removed
        { "x." + std::string("eyJleHAiOjE3MDAwMDAxMDB9"), 1'700'000'100, true }, // no second "."
        { with_payload("eyJleHAiOjEuNWUxMH0"), std::nullopt, false }, // {"exp":1.5e10}
        { with_payload("eyJleHAiOiIxNzAwMDAwMTAwIn0"), std::nullopt, false }, // {"exp":"1700000100"}
        { with_payload("eyJzdWIiOiJ4In0"), std::nullopt, false }, // {"sub":"x"}
        { with_payload("!!!"), std::nullopt, false },
        { "no-dots-at-all", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(token_expiry(c.token), c.expiry);
        // A token whose expiry cannot be read counts as due, so it leads to a renewal and is not
        // used on trust.
        EXPECT_EQ(token_is_fresh(c.token, now), c.fresh);
    }
}

// opensubs_session hands out the stored token while it is fresh. Otherwise it signs in again with
// the stored password and saves the outcome, all within the one call.
TEST_F(SubtitleAccount, SessionUsesAFreshTokenAndRenewsADueOne)
{
    EXPECT_EQ(opensubs_session(st(), service()).token, std::nullopt)
        << "no account: the default host, no token";

    // The same moment is used to make the tokens and to judge them. With two readings of the
    // clock, the token of exactly 60 seconds would not be a reliable edge.
    const std::int64_t now = now_s();
    const std::string fresh = FakeOpenSubtitles::make_jwt(now + 3600);
    store_account(fresh, "vip.example");
    auto session = opensubs_session(st(), service(), now);
    EXPECT_EQ(session.host, "vip.example");
    EXPECT_EQ(session.token, fresh);
    // The stored host is used as it is and no sign-in is sent.
    EXPECT_TRUE(m_service.api_requests("login").empty());

    // Two ways to be due: a token with exactly 60 seconds left, and no token at all.
    for (const std::optional<std::string>& due :
        { std::optional<std::string>(FakeOpenSubtitles::make_jwt(now + 60)), std::optional<std::string>() }) {
        store_account(due, "vip.example");
        session = opensubs_session(st(), service(), now);
        // The host comes from the new sign-in reply, so "vip.example" is replaced both in the
        // session and in the stored account.
        EXPECT_EQ(session.host, m_service.host());
        ASSERT_TRUE(session.token.has_value());
        EXPECT_TRUE(token_is_fresh(*session.token, now));
        const auto account = load_os_account(st()).value();
        // The renewed token is stored sealed, and it is the same one the session hands out.
        EXPECT_EQ(data::open_secret(account.token.value()), session.token);
        EXPECT_EQ(account.host, m_service.host());
    }
    // One sign-in for each due token, and none for the fresh one.
    EXPECT_EQ(m_service.api_requests("login").size(), 2u);
}

// What happens to the account depends on the reason. A 401 means the stored password is no longer
// accepted, so keeping it is pointless; a 503 says nothing about the password.
TEST_F(SubtitleAccount, ARefusedRenewalForgetsTheAccountAndAFailedOneKeepsIt)
{
    const std::int64_t now = now_s();
    m_service.server().route("/api/v1/login", FakeReply::json(R"({"message":"nope"})", 503));
    // With no token stored, every call below has to attempt a renewal.
    store_account(std::nullopt);
    auto session = opensubs_session(st(), service(), now);
    EXPECT_EQ(session.host, m_service.host());
    // The caller still gets a session, only without a token, so a failed renewal does not have to
    // stop a search.
    EXPECT_FALSE(session.token.has_value());
    EXPECT_TRUE(load_os_account(st()).has_value()) << "a failed renewal keeps the account for the next try";

    // The account kept after the 503 is still stored, so this round needs no new one.
    m_service.server().route("/api/v1/login", FakeReply::json(R"({"message":"nope"})", 401));
    session = opensubs_session(st(), service(), now);
    EXPECT_FALSE(session.token.has_value());
    EXPECT_FALSE(stored(std::string(ACCOUNT_SETTING)).has_value()) << "a refused renewal forgets the account";

    // A password that no longer opens (a new key) forgets the account without a request.
    const auto sent = m_service.api_requests("login").size();
    store_os_account(st(), Account { "u", "not sealed", std::nullopt, "h", {} });
    session = opensubs_session(st(), service(), now);
    EXPECT_FALSE(load_os_account(st()).has_value());
    EXPECT_EQ(m_service.api_requests("login").size(), sent);
}

// The login handler holds the renewal at a known point, the sign-out runs meanwhile, and only then
// may the renewal finish. The renewal must notice that its account is gone and not write it back.
TEST_F(SubtitleAccount, ASignOutDuringARenewalLeavesTheAccountSignedOut)
{
    std::promise<void> renewal_arrived;
    std::promise<void> release_renewal;
    // The future is shared because the handler keeps its own copy, and a plain std::future cannot
    // be copied.
    auto released = release_renewal.get_future().share();
    // set_value throws when called a second time, so this handler counts on the renewal sending a
    // single login.
    m_service.server().route("/api/v1/login", [&, released](const test::FakeRequest&) {
        renewal_arrived.set_value();
        // The wait has a limit because the future from std::async waits for its thread when
        // destroyed. Should the test stop early, the handler still ends after 60 seconds.
        released.wait_for(std::chrono::seconds(60));
        // The reply is a full success with a token good for an hour, so only the sign-out can
        // explain why the session below has none.
        return FakeReply::json(json {
            { "token", FakeOpenSubtitles::make_jwt(now_s() + 3600) }, { "base_url", "renewed.example" } }
                                   .dump());
    });
    store_account(std::nullopt);
    // std::launch::async forces a thread of its own. A deferred call would not start before get(),
    // and the wait below would run out.
    auto renewal = std::async(std::launch::async, [&] { return opensubs_session(st(), service()); });
    // Once this is ready the login request has arrived, so the sign-out surely falls into the
    // middle of the renewal.
    ASSERT_EQ(renewal_arrived.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // The sign-out takes no session lock: it finishes while the renewal waits on the network.
    EXPECT_EQ(m_lib.ok("opensubs_logout"),
        json({ { "configured", true }, { "username", nullptr }, { "user", nullptr } }));
    release_renewal.set_value();
    const OsSession session = renewal.get();
    // The new token is withheld from the waiting caller too, not just kept out of the store.
    EXPECT_FALSE(session.token.has_value());
    EXPECT_FALSE(stored(std::string(ACCOUNT_SETTING)).has_value());
    EXPECT_EQ(m_lib.ok("opensubs_status")["username"], nullptr);
}

// Goes through the three commands in order: signed out, signed in with changing quotas, and signed
// out again. The request counts at the end rely on the earlier steps.
TEST_F(SubtitleAccount, StatusRefreshAndSignOut)
{
    const json signed_out = { { "configured", true }, { "username", nullptr }, { "user", nullptr } };
    for (const auto* command : { "opensubs_status", "opensubs_refresh", "opensubs_logout" })
        EXPECT_EQ(m_lib.ok(command), signed_out) << command;
    // Without an account there is nothing to ask or to end, so even refresh and sign-out stay off
    // the network.
    EXPECT_TRUE(m_service.server().requests().empty());

    sign_in();
    const json after_sign_in = m_lib.ok("opensubs_status");
    EXPECT_EQ(after_sign_in["user"]["allowedDownloads"], 20);

    // The service's quota replaces the stored one; a failing service leaves it.
    m_service.server().route("/api/v1/infos/user", FakeReply::json(R"({"message":"x"})", 503));
    EXPECT_EQ(m_lib.ok("opensubs_refresh"), after_sign_in);
    m_service.server().route("/api/v1/infos/user",
        FakeReply::json(
            R"({"data":{"allowed_downloads":20,"remaining_downloads":17,"level":"Gold","vip":false,
            "reset_time_utc":"2025-02-13T23:59:59.999Z"}})"));
    // The service's snake_case names are turned into the camelCase ones of the commands.
    EXPECT_EQ(m_lib.ok("opensubs_refresh")["user"],
        json::parse(R"({"allowedDownloads":20,"remainingDownloads":17,"level":"Gold","vip":false,
            "resetTimeUtc":"2025-02-13T23:59:59.999Z"})"));
    // A successful reply without usable data clears the stored details, unlike the 503 above,
    // which leaves them alone.
    for (const auto* reply : { R"({"data":5})", "{}" }) {
        m_service.server().route("/api/v1/infos/user", FakeReply::json(reply));
        EXPECT_EQ(m_lib.ok("opensubs_refresh")["user"], json(serialize_os_user({}))) << reply;
    }
    const auto info = m_service.api_requests("infos/user").back();
    // Asking for the quota needs the account's token, and "ey" is how the token begins.
    EXPECT_TRUE(info.header("Authorization")->starts_with("Bearer ey"));

    // Sign-out tells the service, and forgets the account even when the service is gone.
    EXPECT_EQ(m_lib.ok("opensubs_logout"), signed_out);
    // Exactly one, because the sign-out at the start of the test, without an account, sent
    // nothing.
    EXPECT_EQ(m_service.api_requests("logout").size(), 1u);
    EXPECT_EQ(m_service.api_requests("logout")[0].method, "DELETE");
    sign_in();
    // Replaces the account just signed in with one whose host refuses connections. Its token is
    // fresh, which rules out a renewal that would bring the working host back.
    store_account(
        FakeOpenSubtitles::make_jwt(now_s() + 3600), "127.0.0.1:" + std::to_string(test::closed_port()));
    EXPECT_EQ(m_lib.ok("opensubs_logout"), signed_out);
    EXPECT_FALSE(stored(std::string(ACCOUNT_SETTING)).has_value());
}

// Drives a sign-in, failed handshakes and a fallback with logging to a file, then searches that
// file for the key, the password and the beginning of a token.
TEST_F(SubtitleAccount, LogsCarryNoSecrets)
{
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    // The logger is set up again so that it takes notice of the changed environment variable.
    diagnostics::reinit_logging_for_testing();
    add_movie(1, "Man of Steel", "49521");
    // Must come before sign_in(): the login reply names this host, and the account stores it. The
    // search then fails there and succeeds through the default host, so both paths get the chance
    // to log.
    m_service.set_base_url(m_service.broken_host());
    sign_in();
    m_lib.ok("opensubs_search", { { "target", { { "kind", "movie" }, { "id", 1 }, { "language", "en" } } } });
    EXPECT_EQ(m_service.broken().connections(), 4) << "two attempts, each sent twice to the account's host";
    diagnostics::reinit_logging_for_testing();
    const std::string log = test::read_file(m_xdg.log_dir() / "vexa.log");
    EXPECT_EQ(log.find(FakeOpenSubtitles::API_KEY), std::string::npos);
    EXPECT_EQ(log.find(FakeOpenSubtitles::PASSWORD), std::string::npos);
    EXPECT_EQ(log.find("eyJ"), std::string::npos);
}

} // namespace
} // namespace vexa::subtitles
