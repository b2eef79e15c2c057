#include "diagnostics/known_secrets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/known_secrets_support.h"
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
    return test::masked_by_known_secrets(text);
}

void flood(std::string_view tag)
{
    test::push_out_seen_secrets(tag);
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
        // Percent-encoded wholly or in part, in either case, once or twice over.
        { "x/%4B%6E%6F%77%6E%50%77%34%34%31%37/y", "x/***/y" },
        { "x/Known%50w4417", "x/***" },
        { "p%40ss%2Fw%20rd%22x", "***" },
        { "p%40ss%2fw%20rd%22x", "***" },
        { "url=http%3A%2F%2Fu%3Ap%2540ss%252Fw%2520rd%2522x%40h", "url=http%3A%2F%2Fu%3A***%40h" },
        // Decoded, a form's "+" for a space, and JSON's escapes.
        { "p@ss/w rd\"x", "***" },
        { "p%40ss%2Fw+rd%22x", "***" },
        { R"({"a":"p@ss/w rd\"x"})", R"({"a":"***"})" },
        { R"({"a":"p@ss\/w rd\"x"})", R"({"a":"***"})" },
        // A lone "%" is no encoding.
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

TEST_F(KnownSecrets, SeenOnesAreBoundedAndNeverPushOutHeldOnes)
{
    hold_secrets("playlist:1", { "stored-password" });
    remember_secret("first-seen");
    remember_secret("second-seen");
    for (std::size_t i = 0; i < 2 * MAX_SEEN_SECRETS; ++i) {
        remember_secret("filler-" + std::to_string(i));
        // Seen again while the others come: kept.
        remember_secret("second-seen");
    }
    EXPECT_EQ(masked("first-seen second-seen filler-0 filler-2047 stored-password"),
        "first-seen *** filler-0 *** ***");

    // A held value that is also seen stays while it is held, and is only seen once released.
    hold_secrets("setting:key", { "filler-2047", "also-held" });
    flood("a");
    EXPECT_EQ(masked("filler-2047 also-held second-seen"), "*** *** second-seen");
    release_secrets("setting:key");
    flood("b");
    EXPECT_EQ(masked("filler-2047 also-held stored-password"), "filler-2047 also-held ***");
}

TEST_F(KnownSecrets, AnOwnerHoldsWhatItLastToldUntilItIsReleased)
{
    // However many owners hold secrets, none pushes another's out.
    for (std::size_t i = 0; i < 2 * MAX_SEEN_SECRETS; ++i)
        hold_secrets("playlist:" + std::to_string(i), { "panel-password-" + std::to_string(i) });
    hold_secrets("playlist:7", { "new-password-7", "shared-value" });
    hold_secrets("playlist:8", { "shared-value" });
    hold_secrets("playlist:7/pin", { "4417" });
    hold_secrets("playlist:70", { "other-playlist" });
    flood("a");
    EXPECT_EQ(masked("panel-password-0 panel-password-2047 new-password-7 shared-value 4417"),
        "*** *** *** *** ***");

    // Replaced: the old value goes. Released: the owner's and those beneath it go, a value
    // another owner holds stays, and an owner whose name only starts the same is no owner
    // beneath it.
    hold_secrets("playlist:0", { "panel-password-0b" });
    release_secrets("playlist:7");
    flood("b");
    EXPECT_EQ(masked("panel-password-0 panel-password-0b new-password-7 shared-value 4417 other-playlist"),
        "panel-password-0 *** new-password-7 *** 4417 ***");
}

TEST_F(KnownSecrets, WhereASecretStandsAndHowItIsSpelt)
{
    remember_secret("KnownPw4417");
    remember_secret("kUser77");
    remember_secret("user");
    remember_secret("pass");
    remember_secret("p%C3%A4ssw%C3%B6rd");
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        // Eight characters or more: wherever it stands, in any case, also inside a word.
        { "/x/KnownPw4417—hd.ts", "/x/***—hd.ts" },
        { "/x/«KnownPw4417».ts", "/x/«***».ts" },
        { "/x/KnownPw4417…", "/x/***…" },
        { "/x/【KnownPw4417】.ts", "/x/【***】.ts" },
        { "/x/KnownPw4417_hd.ts", "/x/***_hd.ts" },
        { "/x/éKnownPw4417.ts", "/x/é***.ts" },
        { "/x/%E2%80%94KnownPw4417.ts", "/x/%E2%80%94***.ts" },
        { "/x/a%5FKnownPw4417.ts", "/x/a%5F***.ts" },
        { "preKnownPw4417post", "pre***post" },
        { "knownpw4417 KNOWNPW4417 kNOWNpW4417", "*** *** ***" },
        { "x/known%70w4417", "x/***" },
        { "Päßwörd PÄSSWÖRD pässwörd", "Päßwörd PÄSSWÖRD ***" },
        // Shorter: alone, in any case, unless a letter or digit of any script touches it.
        { "kuser77 KUSER77 (kUser77)", "*** *** (***)" },
        { "akuser77 kuser770 ékuser77 kuser77ß", "akuser77 kuser770 ékuser77 kuser77ß" },
        { "٣kuser77 Ⅻkuser77 ²kuser77 kuser77中", "٣kuser77 Ⅻkuser77 ²kuser77 kuser77中" },
        { "—kuser77… _kuser77_ «kuser77» €kuser77 kuser77😀", "—***… _***_ «***» €*** ***😀" },
        { "%5Fkuser77 a%20kuser77 %C3%A9kuser77 kuser77%2C kuser77%6A",
            "%5F*** a%20*** %C3%A9kuser77 ***%2C kuser77%6A" },
        { "kuser77kuser77", "***" },
        // "pass" is no part of "password", nor "user" of "username", however they are spelt.
        { "Check the username and password (USER, Pass).", "Check the username and password (***, ***)." },
        { "pass%77ord user%6Eame pass%2577ord", "pass%77ord user%6Eame pass%2577ord" },
        { R"("user\u006eame", "pass\u0077ord")", R"("user\u006eame", "pass\u0077ord")" },
        // JSON's escapes read as what they stand for, on both sides and in the secret itself.
        { R"({"s":"on hold\nlowpw\tkuser77"})", R"({"s":"on hold\nlowpw\t***"})" },
        { R"("\u2014kuser77\u2014" "\/kuser77\/" "\"kuser77\"")",
            R"("\u2014***\u2014" "\/***\/" "\"***\"")" },
        { R"("\u00e9kuser77" "\u00C9kuser77" "\u0041kuser77" "kuser77\u00e9")",
            R"("\u00e9kuser77" "\u00C9kuser77" "\u0041kuser77" "kuser77\u00e9")" },
        { R"("\ud83d\ude00kuser77" "\u006Buser77" "k\u0055SER77")", R"("\ud83d\ude00***" "***" "***")" },
        { R"("p\u00e4ssw\u00F6rd" "P\u00e4SSW\u00f6RD")", R"("***" "***")" },
        // Half a surrogate pair is no letter; a short escape is no escape.
        { R"("\ud83dkuser77" "\u12kuser77")", R"("\ud83d***" "\u12kuser77")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(masked(c.input), c.expected);
    }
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

TEST_F(KnownSecrets, LongSecretsAreCheckedWholeBeyondWhatTheyShare)
{
    // Tokens that share a long start, as signed tokens of one issuer do.
    const std::string shared = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwi";
    const std::string run(300, 'a');
    remember_secret(shared + "first");
    remember_secret(shared + "second");
    remember_secret(std::string(100, 'a') + "b");
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        { "<" + shared + "first>", "<***>" },
        { "<" + shared + "second>", "<***>" },
        { "<" + shared + "third>", "<" + shared + "third>" },
        { "<" + shared + "firs>", "<" + shared + "firs>" },
        { run + "b", std::string(200, 'a') + "***" },
        { run, run },
        { run + "c", run + "c" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(masked(c.input), c.expected);
    }
}

TEST_F(KnownSecrets, EverySecretIsMaskedFromTheMomentItIsToldThroughEveryRebuild)
{
    hold_secrets("playlist:1", { "told-before-all" });
    constexpr std::size_t COUNT = 3 * MAX_SEEN_SECRETS;
    auto secret = [](std::size_t i) { return "secret-number-" + std::to_string(i); };
    for (std::size_t i = 0; i < COUNT; ++i) {
        hold_secrets("epg:" + std::to_string(i), { secret(i) });
        // The newest, some told a little and a long while before, and the first of all, whichever
        // level of the matcher each is in and whichever was just rebuilt.
        for (const std::size_t back :
            { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 17 }, std::size_t { 300 }, i }) {
            if (back > i)
                continue;
            ASSERT_EQ(masked("(" + secret(i - back) + ")"), "(***)")
                << "told " << i << ", checked " << i - back;
        }
        ASSERT_EQ(masked("told-before-all"), "***") << i;
    }
    // Told again, by another owner or as seen: the same secret, no new work and still masked.
    hold_secrets("setting:x", { secret(5) });
    remember_secret(secret(6));
    EXPECT_EQ(masked(secret(5) + " " + secret(6)), "*** ***");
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
        // A long secret counts inside a longer word; a short one only on its own.
        { "xKnownPw4417", { { 1, 12 } } },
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
    hold_secrets("playlist:1", { "held-through-it-all" });
    constexpr int TELLERS = 3, EACH = 600;
    std::atomic<int> tellers_left = TELLERS;
    std::vector<std::jthread> threads;
    for (int t = 0; t < TELLERS; ++t) {
        threads.emplace_back([t, &tellers_left] {
            for (int i = 0; i < EACH; ++i) {
                const std::string secret = "secret-" + std::to_string(t) + "-" + std::to_string(i);
                if (i % 2 == 0)
                    hold_secrets("playlist:" + std::to_string(t) + "/" + std::to_string(i), { secret });
                else
                    remember_secret(secret);
                // What one thread has told is masked for it at once, whatever the others do.
                EXPECT_EQ(masked("<" + secret + ">"), "<***>");
            }
            --tellers_left;
        });
    }
    // Meanwhile masking sees every snapshot the tellers publish, and each masks what was held
    // before them.
    for (int m = 0; m < 2; ++m) {
        threads.emplace_back([&tellers_left] {
            while (tellers_left.load() > 0)
                ASSERT_EQ(masked("x held-through-it-all x"), "x *** x");
        });
    }
    threads.clear();
    EXPECT_EQ(masked("secret-0-0 secret-2-599"), "*** ***");
}

} // namespace
} // namespace vexa::diagnostics
