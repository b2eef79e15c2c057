/*
 * Covers the Xtream client from single JSON values up to the whole login check. The first tests
 * call the value readers, the address builder, the record readers and writers and the account
 * rules directly, with no server involved. The XtreamTest fixture then runs the "xtream_test"
 * command against a fake panel and looks at the answer's text and, in one test, at the request the
 * panel received. The account rules therefore appear twice: once alone with a given clock, and
 * once through the command.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>

#include "fakes/command_library.h"
#include "fakes/fake_xtream_server.h"
#include "xtream/xtream_client.h"

namespace vexa::xtream {
namespace {

using nlohmann::json;

TEST(XtreamValues, LenientAndReplyReadersTakeEveryFormProvidersSend)
{
    // Each JSON value is read in four ways. The lenient pair makes the most of it: booleans,
    // arrays and objects become text, and whatever is no number becomes 0. The reply pair takes
    // strings and numbers only and gives nullopt for the other kinds.
    struct Case {
        std::string json;
        std::optional<std::string> lenient_text;
        std::int64_t lenient_int;
        std::optional<std::string> reply_text;
        std::optional<std::int64_t> reply_int;
    };
    // Fractions are cut toward zero, so -7.9 gives -7, and values too large for 64 bits stop at
    // INT64_MAX. The reply integer reader is stricter with strings than with numbers: the number
    // 7.5 gives 7, but the string "3.9" gives nullopt where the lenient reader gives 3. Texts lose
    // their outer white space, Unicode blanks included. An empty string and the lower-case word
    // "null" count as no text, while "NULL" is kept.
    const Case cases[] = {
        { "null", std::nullopt, 0, std::nullopt, std::nullopt },
        { "true", "true", 1, std::nullopt, std::nullopt },
        { "false", "false", 0, std::nullopt, std::nullopt },
        { "-42", "-42", -42, "-42", -42 },
        { "18446744073709551615", "18446744073709551615", INT64_MAX, "18446744073709551615", INT64_MAX },
        { "7.5", "7.5", 7, "7.5", 7 },
        { "-7.9", "-7.9", -7, "-7.9", -7 },
        { "1e2", "100.0", 100, "100.0", 100 },
        { "1e20", "1e20", INT64_MAX, "1e20", INT64_MAX },
        { R"("  12 ")", "12", 12, "12", 12 },
        { R"("+12")", "+12", 12, "+12", 12 },
        { R"("3.9")", "3.9", 3, "3.9", std::nullopt },
        { R"(" -1e3 ")", "-1e3", -1000, "-1e3", std::nullopt },
        { R"("inf")", "inf", INT64_MAX, "inf", std::nullopt },
        { R"("NaN")", "NaN", 0, "NaN", std::nullopt },
        { R"("0x1A")", "0x1A", 0, "0x1A", std::nullopt },
        { R"("abc")", "abc", 0, "abc", std::nullopt },
        { R"("")", std::nullopt, 0, std::nullopt, std::nullopt },
        { R"("null")", std::nullopt, 0, std::nullopt, std::nullopt },
        { R"("NULL")", "NULL", 0, "NULL", std::nullopt },
        { R"("\u00a0x\u2003")", "x", 0, "x", std::nullopt },
        { R"([1, "a"])", R"([1,"a"])", 0, std::nullopt, std::nullopt },
        { R"({"a": 1})", R"({"a":1})", 0, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const json value = json::parse(c.json);
        EXPECT_EQ(lenient_string_field(&value), c.lenient_text);
        EXPECT_EQ(lenient_int_field(&value), c.lenient_int);
        EXPECT_EQ(reply_text_field(&value), c.reply_text);
        EXPECT_EQ(reply_int_field(&value), c.reply_int);
    }
    // A null pointer reads like a JSON null: no text, 0 for the lenient integer and nullopt for
    // the strict one.
    EXPECT_EQ(lenient_string_field(nullptr), std::nullopt);
    EXPECT_EQ(lenient_int_field(nullptr), 0);
    EXPECT_EQ(reply_int_field(nullptr), std::nullopt);
}

TEST(XtreamAddresses, EncodeCredentialsInTheApiAddressOnly)
{
    // The name holds the punctuation that a URL may carry unescaped, which must stay as it is, and
    // "é", whose two UTF-8 bytes are escaped one by one as %C3%A9. The blank in the password must
    // become %20, not "+".
    const XtreamCreds creds { "http://h:8080", "Az09-._~é", "p@ss w&rd" };
    // Without an action the extra parameters are dropped, so "&ignored" does not show up.
    EXPECT_EQ(xtream_api_url(creds, std::nullopt, "&ignored"),
        "http://h:8080/player_api.php?username=Az09-._~%C3%A9&password=p%40ss%20w%26rd");
    // With an action the extra parameters follow it exactly as given, so the caller supplies the
    // leading "&" itself.
    EXPECT_TRUE(xtream_api_url(creds, "get_series_info", "&series_id=42")
                    .ends_with("&password=p%40ss%20w%26rd&action=get_series_info&series_id=42"));
}

TEST(XtreamAccount, RecordsReadLenientlyAndWriteInTheirStoredForm)
{
    // exp_date arrives as a number and is written back as text. Keys outside the record, here
    // "auth" and "extra", are not written, and fields that were not sent are written as null.
    const auto user = read_user_info(json::parse(
        R"({"username":"u","status":"Active","exp_date":1550619710,"max_connections":"2","auth":1,"extra":1,
            "allowed_output_formats":["m3u8","ts"]})"));
    ASSERT_TRUE(user);
    EXPECT_EQ(write_user_info_json(*user),
        R"({"username":"u","status":"Active","exp_date":"1550619710","is_trial":null,"active_cons":null,)"
        R"("max_connections":"2","allowed_output_formats":["m3u8","ts"]})");
    // A format list that is null or holds something other than strings makes the whole record
    // unreadable. Leaving the key out is fine, as the next case shows: it gives an empty list.
    for (const char* bad :
        { R"({"allowed_output_formats":null})", R"({"allowed_output_formats":[1]})", "5" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_user_info(json::parse(bad)));
    }
    const auto unknown_only = read_user_info(json::parse(R"({"whatever":1})"));
    ASSERT_TRUE(unknown_only);
    EXPECT_EQ(write_user_info_json(*unknown_only),
        R"({"username":null,"status":null,"exp_date":null,"is_trial":null,"active_cons":null,)"
        R"("max_connections":null,"allowed_output_formats":[]})");

    const auto server
        = read_server_info(json::parse(R"({"url":"h","port":8080,"timestamp_now":"1535230020.9"})"));
    // The result has two layers, and both must hold a value before **server may be read.
    ASSERT_TRUE(server && *server);
    EXPECT_EQ(write_server_info_json(**server),
        R"({"url":"h","port":"8080","https_port":null,"server_protocol":null,"timezone":null,)"
        R"("timestamp_now":1535230020})");
    // An array is accepted as a record too. It has six values, as many as the written record has
    // fields, and the last one, "soon", is no number, so the time falls back to 0.
    const auto letters = read_server_info(json::parse(R"(["h",null,null,null,null,"soon"])"));
    ASSERT_TRUE(letters && *letters);
    EXPECT_EQ((*letters)->timestamp_now, 0);
}

TEST(XtreamAccount, StatusAndExpiryDecideWhetherTheAccountIsServed)
{
    // 2025-03-05 00:00:00 UTC.
    constexpr std::int64_t MARCH_5 = 1741132800;
    // The check takes the current time in milliseconds, while exp_date counts seconds. This is ten
    // seconds into March 5, so an expiry of MARCH_5 has passed and MARCH_5 + 10 is the present
    // second.
    const std::int64_t now_ms = (MARCH_5 + 10) * 1000;
    const std::string expired_on
        = "Your playlist subscription expired on Mar 05, 2025. Contact your playlist "
          "provider to renew it.";
    // Expected when there is no date to name: either exp_date is missing, or it lies past
    // 185480451503999, the last second for which a date is still given.
    const std::string expired
        = "Your playlist subscription has expired. Contact your playlist provider to renew it.";
    struct Case {
        std::optional<std::string> status;
        std::optional<std::string> exp_date;
        std::optional<std::string> refusal;
    };
    // An expiry of "0", "-5" or "1.5" sets no end to the subscription. "99999999999999999" would
    // exceed 64 bits if turned into milliseconds and must still count as far ahead. The status is
    // compared without regard to case, and one other than active refuses the account even when the
    // expiry lies in the future, as the first "Banned" row shows. A status with no sentence of its
    // own is quoted in lower case.
    const Case cases[] = {
        { std::nullopt, std::nullopt, std::nullopt },
        { "Active", std::to_string(MARCH_5 + 10), std::nullopt }, // ends this very second: still served
        { "ACTIVE", std::to_string(MARCH_5), expired_on },
        { "Active", "0", std::nullopt },
        { "Active", "-5", std::nullopt },
        { "Active", "1.5", std::nullopt },
        { "Active", "99999999999999999", std::nullopt },
        { "Expired", std::nullopt, expired },
        { "expired", "185480451504000", expired },
        { "Banned", "4102444800", "Your playlist account is banned. Contact your playlist provider." },
        { "bAnNeD", std::nullopt, "Your playlist account is banned. Contact your playlist provider." },
        { "Disabled", std::nullopt, "Your playlist account is disabled. Contact your playlist provider." },
        { "Trial", std::nullopt, "Playlist account status: trial. Contact your playlist provider." },
        { "ÀCTIVE", std::nullopt, "Playlist account status: àctive. Contact your playlist provider." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("-") + " " + c.exp_date.value_or("-"));
        UserInfo info;
        info.status = c.status;
        info.exp_date = c.exp_date;
        const auto served = check_account_status(info, now_ms);
        if (!c.refusal) {
            EXPECT_TRUE(served);
        } else {
            ASSERT_FALSE(served);
            EXPECT_EQ(served.error().kind, XtreamError::Kind::Refused);
            EXPECT_EQ(xtream_error_text(served.error()), *c.refusal);
        }
    }
    // The last second that is still given a date.
    EXPECT_EQ(subscription_expired_message("185480451503999"),
        "Your playlist subscription expired on Jul 11, 5879611. Contact your playlist provider to renew it.");
}

TEST(XtreamAccount, TheStatusIsReadTheSameInEveryLocaleAndQuotedShort)
{
    // Turkish rules lower "I" to a dotless "ı": the status must be lowered without them.
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // The default locale belongs to the whole process, so the earlier one is kept in "before" and
    // set again once the Turkish checks are done.
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (const char* word : { "ACTIVE", "Active", "active" }) {
        SCOPED_TRACE(word);
        UserInfo info;
        info.status = word;
        EXPECT_TRUE(check_account_status(info, 0));
    }
    UserInfo disabled;
    // Lowered by Turkish rules this would become "dısabled" and miss the sentence for disabled
    // accounts.
    disabled.status = "DISABLED";
    ASSERT_FALSE(check_account_status(disabled, 0));
    EXPECT_EQ(xtream_error_text(check_account_status(disabled, 0).error()),
        "Your playlist account is disabled. Contact your playlist provider.");
    icu::Locale::setDefault(before, status);

    // A provider's status of any length is quoted by its head only.
    struct Case {
        std::string status;
        std::string quoted;
    };
    // Up to 40 characters are quoted whole. From 41 on, 37 characters and "..." keep the quote at
    // 40, however long the status is.
    const Case cases[] = {
        { std::string(40, 'X'), std::string(40, 'x') },
        { std::string(41, 'X'), std::string(37, 'x') + "..." },
        { std::string(5'000'000, 'X'), std::string(37, 'x') + "..." },
    };
    for (const auto& c : cases) {
        // Traces the length instead of the text, which would print five million characters for the
        // last row.
        SCOPED_TRACE(c.status.size());
        UserInfo info;
        info.status = c.status;
        const auto refused = check_account_status(info, 0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(xtream_error_text(refused.error()),
            "Playlist account status: " + c.quoted + ". Contact your playlist provider.");
    }
}

// The login check against a fake panel, as the Playlists screen runs it.
class XtreamTest : public ::testing::Test {
protected:
    // The default name and password are a login the fake panel accepts; the password "nope"
    // further down is one it refuses.
    test::RecordedAnswer check(
        std::string server, std::string username = "user", std::string password = "pass")
    {
        return lib.call(
            "xtream_test", { { "server", server }, { "username", username }, { "password", password } });
    }

    // Members are destroyed in reverse order, so the panel is still there while the library is
    // being torn down.
    test::FakeXtreamServer panel;
    test::CommandLibrary lib;
};

TEST_F(XtreamTest, AnswersTheAccountAndServerRecords)
{
    // Typed without a scheme and with trailing slashes.
    const std::string typed = panel.origin().substr(std::string("http://").size()) + "//";
    const auto answer = check(typed);
    ASSERT_TRUE(answer.ok) << answer.text();
    const json body = json::parse(answer.json_text);
    EXPECT_EQ(body["user_info"]["status"], "Active");
    EXPECT_EQ(body["user_info"]["max_connections"], "2");
    EXPECT_EQ(body["server_info"]["timezone"], "Europe/London");
    // Position 1 is right after the opening brace, so user_info has to come first in the text. The
    // parsed body cannot show this, because nlohmann::json sorts the keys of an object by default.
    EXPECT_EQ(answer.json_text.find("\"user_info\""), 1u);
    ASSERT_EQ(panel.http().requests().size(), 1u);
    // The missing scheme was filled in and both trailing slashes were dropped; otherwise the
    // target would begin with more than one slash.
    EXPECT_EQ(panel.http().requests()[0].target, "/player_api.php?username=user&password=pass");
}

TEST_F(XtreamTest, RejectsWithTheTextOfEachFailure)
{
    const std::string auth_failed = "Authentication failed. Check the server URL, username and password.";
    struct Case {
        std::string name;
        // Puts the panel into the state for this case. It either changes fields of the user record
        // that the panel sends or replaces the whole reply.
        std::function<void()> arrange;
        std::string password;
        std::string text;
    };
    const Case cases[] = {
        { "wrong password", [] {}, "nope", auth_failed },
        { "auth 0 as text",
            [&] {
                // Here auth is the text "0" instead of a number, and it must fail the login
                // although the password is right.
                panel.user_info_changes = { { "auth", "0" } };
            },
            "pass", auth_failed },
        { "banned",
            [&] {
                panel.user_info_changes = { { "status", "Banned" } };
            },
            "pass", "Your playlist account is banned. Contact your playlist provider." },
        { "disabled",
            [&] {
                panel.user_info_changes = { { "status", "Disabled" } };
            },
            "pass", "Your playlist account is disabled. Contact your playlist provider." },
        { "expired",
            [&] {
                panel.user_info_changes = { { "status", "Expired" }, { "exp_date", "1550619710" } };
            },
            "pass",
            "Your playlist subscription expired on Feb 19, 2019. Contact your playlist provider to renew "
            "it." },
        { "lapsed while active",
            [&] {
                // The status is left alone, so the past date by itself must refuse the account,
                // with the same sentence as the "expired" case.
                panel.user_info_changes = { { "exp_date", "1550619710" } };
            },
            "pass",
            "Your playlist subscription expired on Feb 19, 2019. Contact your playlist provider to renew "
            "it." },
        { "neither record", [&] { panel.answer("", test::FakeReply::json(R"({"other":1})")); }, "pass",
            auth_failed },
        { "HTML page",
            [&] { panel.answer("", test::FakeReply::text("<html><body>Welcome to nginx</body></html>")); },
            "pass", "Unexpected response from the server" },
        { "not JSON", [&] { panel.answer("", test::FakeReply::text("user_info=1")); }, "pass",
            "Unexpected response from the server" },
        { "formats null",
            [&] {
                // A user record that cannot be read counts as an unexpected response. A JSON
                // object with neither record, as in the case further up, is reported as a failed
                // login instead.
                panel.answer("", test::FakeReply::json(R"({"user_info":{"allowed_output_formats":null}})"));
            },
            "pass", "Unexpected response from the server" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds of change stay in the panel until they are undone. Without this reset the
        // "banned" status would still be sent in the cases after it.
        panel.user_info_changes = json::object();
        panel.clear_answers();
        c.arrange();
        const auto answer = check(panel.origin(), "user", c.password);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), c.text);
    }
}

TEST_F(XtreamTest, AcceptsAReplyWithOnlyTheServerRecord)
{
    // With no user record there is no status or expiry to judge, and the login still succeeds with
    // user_info written as null. It takes the absence of both records to be refused.
    panel.answer("", test::FakeReply::json(R"({"server_info":{"url":"h","timestamp_now":5}})"));
    const auto answer = check(panel.origin());
    ASSERT_TRUE(answer.ok) << answer.text();
    EXPECT_EQ(answer.json_text,
        R"({"user_info":null,"server_info":{"url":"h","port":null,"https_port":null,"server_protocol":null,)"
        R"("timezone":null,"timestamp_now":5}})");
}

TEST_F(XtreamTest, ReadsPastValuesNoParserTakes)
{
    // A name cut between the halves of an emoji reads with U+FFFD; a number beyond a double as
    // a value not given.
    panel.answer("",
        test::FakeReply::json(R"({"user_info":{"username":"al\ud83dice","status":"Active",)"
                              R"("max_connections":1e400},"server_info":{"timestamp_now":-1e400}})"));
    const auto answer = check(panel.origin());
    ASSERT_TRUE(answer.ok) << answer.text();
    const json body = json::parse(answer.json_text);
    EXPECT_EQ(body["user_info"]["username"], "al\uFFFDice");
    EXPECT_EQ(body["user_info"]["max_connections"], nullptr);
    // A time that is not given reads as 0, whereas the text field above stays null.
    EXPECT_EQ(body["server_info"]["timestamp_now"], 0);
}

TEST_F(XtreamTest, NetworkAndStatusFailuresCarryNoCredentials)
{
    panel.answer("", test::FakeReply::text("gone", 404));
    // Both the name and the password contain "secret", so one search covers the two. They are part
    // of the request address, and an error text that quoted this address would reveal them.
    auto answer = check(panel.origin(), "secret-user", "secret-pass");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text().find("secret"), std::string::npos) << answer.text();

    // This time the failure comes from the connection itself and not from an HTTP status, and the
    // text must say something as well as keep the credentials out.
    answer = check("http://127.0.0.1:" + std::to_string(test::closed_port()), "secret-user", "secret-pass");
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.text().empty());
    EXPECT_EQ(answer.text().find("secret"), std::string::npos) << answer.text();
}

} // namespace
} // namespace vexa::xtream
