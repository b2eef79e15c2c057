#include "diagnostics/known_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/redact.h"

namespace vexa::diagnostics {
namespace {

class KnownSecrets : public testing::Test {
protected:
    void SetUp() override { forget_known_secrets_for_testing(); }
    void TearDown() override { forget_known_secrets_for_testing(); }
};

std::string masked(std::string_view text)
{
    auto out = mask_known_secrets(text);
    return out ? *out : std::string(text);
}

TEST_F(KnownSecrets, MaskEveryOccurrenceInEverySpelling)
{
    remember_secret("KnownPw4417");
    remember_secret("p@ss/w rd\"x");
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        // Raw, in places no rule guesses at.
        { "Opening http://127.0.0.1:9/x/KnownPw4417", "Opening http://127.0.0.1:9/x/***" },
        { "http://h.example/a.ts?pw=KnownPw4417&x=1", "http://h.example/a.ts?pw=***&x=1" },
        { "KnownPw4417KnownPw4417 and KnownPw4417.", "*** and ***." },
        { "xKnownPw4417 KnownPw4417x", "xKnownPw4417 KnownPw4417x" },
        // Percent-encoded wholly or in part, in either case, once or twice over.
        { "x/%4B%6E%6F%77%6E%50%77%34%34%31%37/y", "x/***/y" },
        { "x/Known%50w4417", "x/***" },
        { "x/known%70w4417", "x/known%70w4417" },
        { "p%40ss%2Fw%20rd%22x", "***" },
        { "p%40ss%2fw%20rd%22x", "***" },
        { "url=http%3A%2F%2Fu%3Ap%2540ss%252Fw%2520rd%2522x%40h", "url=http%3A%2F%2Fu%3A***%40h" },
        // Decoded, a form's "+" for a space, and JSON's escapes.
        { "p@ss/w rd\"x", "***" },
        { "p%40ss%2Fw+rd%22x", "***" },
        { R"({"a":"p@ss/w rd\"x"})", R"({"a":"***"})" },
        { R"({"a":"p@ss\/w rd\"x"})", R"({"a":"***"})" },
        // Case matters, and a lone "%" is no encoding.
        { "knownpw4417 KNOWNPW4417", "knownpw4417 KNOWNPW4417" },
        { "100% Known", "100% Known" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(masked(c.input), c.expected);
        EXPECT_EQ(mask_known_secrets(c.input).has_value(), c.input != c.expected);
    }
}

TEST_F(KnownSecrets, ShortValuesAndMasksAreLeftToTheRules)
{
    for (std::string_view value : { "", "7", "123", "%31%32%33", "***", "******", "é\u00e9\u00e9" })
        remember_secret(value);
    for (std::string_view text : { "port 123 and 7 of 9", "*** ******", "ééé" })
        EXPECT_EQ(mask_known_secrets(text), std::nullopt) << text;
    remember_secret("1234");
    EXPECT_EQ(masked("PIN 1234."), "PIN ***.");
    remember_secret(std::string(MAX_KNOWN_SECRET_BYTES + 1, 'z'));
    EXPECT_EQ(mask_known_secrets(std::string(MAX_KNOWN_SECRET_BYTES + 1, 'z')), std::nullopt);
}

TEST_F(KnownSecrets, TheLeastRecentlyToldAreForgottenFirstAndSeenOnesNeverPushOutStoredOnes)
{
    remember_secret("stored-password");
    remember_secret("first-seen", SecretOrigin::Seen);
    remember_secret("second-seen", SecretOrigin::Seen);
    for (std::size_t i = 0; i + 2 < MAX_KNOWN_SECRETS; ++i) {
        remember_secret("filler-" + std::to_string(i), SecretOrigin::Seen);
        // Told again while the others come: kept.
        remember_secret("second-seen", SecretOrigin::Seen);
    }
    remember_secret("one-too-many", SecretOrigin::Seen);
    EXPECT_EQ(
        masked("first-seen second-seen one-too-many filler-0 stored-password"), "first-seen *** *** *** ***");
    // A store telling a seen secret keeps it with the stored ones.
    remember_secret("filler-1");
    for (std::size_t i = 0; i < MAX_KNOWN_SECRETS; ++i)
        remember_secret("flood-" + std::to_string(i), SecretOrigin::Seen);
    EXPECT_EQ(masked("filler-1 filler-2 stored-password"), "*** filler-2 ***");
}

TEST_F(KnownSecrets, OnlyWhereTheyStandOnTheirOwn)
{
    remember_secret("user");
    remember_secret("pass");
    EXPECT_EQ(masked("Check the username and password (user, pass)."),
        "Check the username and password (***, ***).");
    EXPECT_EQ(
        masked("user_1 superuser 2pass pass2 /user/ user%20x"), "user_1 superuser 2pass pass2 /***/ ***%20x");
}

TEST_F(KnownSecrets, AnAddressTellsTheCredentialsItCarries)
{
    const std::string_view addresses[] = {
        "http://alice:Pass%2Fw0rd@h.example/x.ts",
        "http://h.example:8080/live/bobby/s3cret5/1.ts",
        "http://h.example:8080/carol7/dave77/12.m3u8",
        "http://h.example/get.php?username=erin1&PASSWORD=fr%26nk1&type=m3u_plus",
        "http://h.example/a.ts?hdnts=exp=1700000000~acl=/*~hmac=abcdef123",
        "http://h.example/play?url=http%3A%2F%2Fgina%3AINNERPW%40h2%2Fx.ts%3Ftoken%3Dtok9en",
        "http://h.example/go?u=http%253A%252F%252Fh3%252Fx.ts%253Fpassword%253DTWICEPW",
        // Paths and keys that carry nothing: a web service's, a picture's, a plain query.
        "http://127.0.0.1:9/3/movie/550?language=en",
        "http://h.example:8080/images/series/123.jpg",
        "http://h.example/live/news/today?channel=sports",
        "not an address?password=nope1",
    };
    for (const auto address : addresses)
        remember_address_secrets(address);
    struct Case {
        std::string_view text, expected;
    };
    const Case cases[] = {
        { "named Pass/w0rd and alice", "named *** and ***" },
        { "bobby s3cret5 carol7 dave77", "*** *** *** ***" },
        { "erin1 fr&nk1 type m3u_plus", "*** *** type m3u_plus" },
        { "exp=1700000000~acl=/*~hmac=abcdef123", "exp=1700000000~acl=/*~hmac=***" },
        { "hmac abcdef123", "hmac ***" },
        { "gina:INNERPW@h2 tok9en", "***@h2 ***" },
        { "u=http%253A%252F%252Fh3%252Fx.ts%253Fpassword%253DTWICEPW", "u=http%253A%252F%252Fh3%252Fx.ts%253Fpassword%253D***" },
        { "movie 550 images series 123 news today channel sports nope1",
            "movie 550 images series 123 news today channel sports nope1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(masked(c.text), c.expected);
    }
    // The redaction of every text starts with them, before the rules.
    EXPECT_EQ(redact_secrets("Opening http://h2.example/x/s3cret5"), "Opening http://h2.example/x/***");
}

TEST_F(KnownSecrets, StreamNamesMadeOfPartOfASecret)
{
    remember_secret("abc%2Fdef%2FSECRET");
    remember_secret("KnownPw4417");
    struct Case {
        std::string_view name;
        bool shows_a_secret;
    };
    const Case cases[] = {
        { "SECRET", true },
        { "SECRET&type=m3u_plus", true },
        { "Pw4417", true },
        { "KnownPw4417", true },
        { "def", false },
        { "News at 9", false },
        { "SECRE", true },
        { "ECRET", true },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names_part_of_known_secret(c.name), c.shows_a_secret);
        std::string name(c.name);
        EXPECT_EQ(redact_stream_name_in_place(name), c.shows_a_secret);
        EXPECT_EQ(name, c.shows_a_secret ? "***" : c.name);
    }
}

TEST_F(KnownSecrets, FindGivesTheBytesEverySpellingTakes)
{
    remember_secret("KnownPw4417");
    remember_secret("p@ss/w rd\"x");
    struct Case {
        std::string_view input;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
    };
    const Case cases[] = {
        { "a KnownPw4417 b", { { 2, 13 } } },
        // Encoded: the bytes of the encoding; side by side or apart, merged where they touch.
        { "x/Known%50w4417/y", { { 2, 15 } } },
        { "KnownPw4417KnownPw4417 and KnownPw4417.", { { 0, 22 }, { 27, 38 } } },
        { R"({"a":"p@ss\/w rd\"x"})", { { 6, 19 } } },
        { "xKnownPw4417", {} },
        { "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (const SecretSpan& span : find_known_secrets(c.input))
            found.emplace_back(span.begin, span.end);
        EXPECT_EQ(found, c.spans);
    }
}

TEST_F(KnownSecrets, ThreadsTellAndMaskAtOnce)
{
    constexpr int THREADS = 4, EACH = 200;
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) {
                const std::string secret = "secret-" + std::to_string(t) + "-" + std::to_string(i);
                remember_secret(secret);
                // What one thread has told is masked for it at once, whatever the others do.
                EXPECT_EQ(masked("<" + secret + ">"), "<***>");
            }
        });
    }
    threads.clear();
    EXPECT_EQ(masked("secret-0-0 secret-3-199"), "*** ***");
}

} // namespace
} // namespace vexa::diagnostics
