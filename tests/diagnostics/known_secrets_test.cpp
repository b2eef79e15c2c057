#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/credential_keys.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/known_secrets_support.h"
#include "diagnostics/redact.h"
#include "util/ascii_case.h"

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
        "http://h.example/get.php?username=erin1&PASSWORD=fr%26nk1&type=m3u_plus",
        "http://h.example/a.ts?hdnts=exp=1700000000~acl=/*~hmac=abcdef123",
        "http://h.example/play?url=http%3A%2F%2Fgina%3AINNERPW%40h2%2Fx.ts%3Ftoken%3Dtok9en",
        "http://h.example/go?u=http%253A%252F%252Fh3%252Fx.ts%253Fpassword%253DTWICEPW",
        "http://h.example/v.mkv?auth_token=AuthTok3n99&sessionToken=SessTok3n77",
        // Paths and keys that carry nothing: a web service's, a picture's, a plain query, and
        // paths whose words only look like a panel's user and password.
        "http://127.0.0.1:9/3/movie/550?language=en",
        "http://h.example:8080/carol7/dave77/12.m3u8",
        "http://127.0.0.1:9/movies/2024/55.mkv",
        "http://h.example:8080/images/series/123.jpg",
        "http://h.example/tv/news/today?channel=sports",
        "not an address?password=nope1",
    };
    for (const auto address : addresses)
        remember_address_secrets(address);
    struct Case {
        std::string_view text, expected;
    };
    const Case cases[] = {
        { "named Pass/w0rd and alice", "named *** and ***" },
        { "bobby s3cret5 carol7 dave77", "*** *** carol7 dave77" },
        { "AuthTok3n99 SessTok3n77", "*** ***" },
        { "0 movies, 2024-12-25", "0 movies, 2024-12-25" },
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
    // One that ends with the first byte of a character and one that starts with its last.
    remember_secret("EndsInPart%E2");
    remember_secret("%ACStartsInPart");
    struct Case {
        std::string_view input;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
    };
    const Case cases[] = {
        { "a KnownPw4417 b", { { 2, 13 } } },
        // Part of a character that one escape stands for takes the whole escape.
        { R"(<EndsInPart\u20AC>)", { { 1, 17 } } },
        { R"(<\u20ACStartsInPart>)", { { 1, 19 } } },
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

std::vector<std::string> runs_of(char letter, std::size_t shortest, std::size_t longest)
{
    std::vector<std::string> runs;
    for (std::size_t length = shortest; length <= longest; ++length)
        runs.emplace_back(length, letter);
    return runs;
}

TEST_F(KnownSecrets, SecretsInsideOneAnotherMaskExactlyWhatTheyCover)
{
    const std::string a30(30, 'a'), a34(34, 'a'), a35(35, 'a');
    // Whole ones that are each other's suffixes, and one beyond them that its hash confirms.
    auto chain = runs_of('a', 8, 40);
    chain.push_back(a30 + "btail-of-it");
    // Hash-checked ones whose starts are each other's suffixes: "a"×k "b" "a"×(40−k).
    std::vector<std::string> checked;
    for (std::size_t k = 0; k <= 40; ++k)
        checked.push_back(std::string(k, 'a') + "b" + std::string(40 - k, 'a'));
    // Hash-checked ones whose starts end at one byte, each with an end of its own.
    std::vector<std::string> ends_of_their_own;
    for (std::size_t k = 24; k <= 30; ++k)
        ends_of_their_own.push_back(std::string(k, 'a') + "b-end-" + std::to_string(k));
    auto short_and_long = runs_of('a', 4, 9);
    // Two long ones a short one stands between (the second whole in the matcher: a longer one
    // starts with it), with a text long enough that a decoding is read only around its escape.
    const std::string c300(300, 'c'), d300(300, 'd'), gap(3000, ' ');
    const std::vector<std::string> between = { c300, d300, d300 + "d", "kuser77" };
    // Seven emoji: short, and too long for the trie, so checked by its hash when its first 24
    // bytes have been read; and a short one that ends within the bytes left of it.
    std::string emoji7;
    for (int i = 0; i < 7; ++i)
        emoji7 += "\xF0\x9F\x98\x80";
    const std::vector<std::string> ahead = { emoji7, emoji7.substr(0, 23) };
    struct Case {
        std::string_view name;
        std::vector<std::string> secrets;
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
    };
    const Case cases[] = {
        { "the longest whole one", chain, "-" + a35 + "-", { { 1, 36 } } },
        { "apart", chain, "aaaaaaaaa b aaaaaaaa", { { 0, 9 }, { 12, 20 } } },
        { "a hash-checked one beyond the longest whole one", chain, "-" + a35 + "btail-of-it-",
            { { 1, 47 } } },
        { "a hash-checked one that fails", chain, "-" + a35 + "btail-of-iz-", { { 1, 36 } } },
        { "the same percent-encoded", chain, "-%61" + a34 + "btail-of-it-", { { 1, 49 } } },
        { "the same JSON-escaped", chain, "-\\u0061" + a34 + "btail-of-it-", { { 1, 52 } } },
        { "hash-checked starts inside one another", checked,
            std::string(50, 'a') + "b" + std::string(50, 'a'), { { 10, 91 } } },
        { "the same percent-encoded", checked, std::string(50, 'a') + "%62" + std::string(50, 'a'),
            { { 10, 93 } } },
        { "hash-checked starts and no end", checked, std::string(50, 'a') + "b" + std::string(39, 'a') + "c",
            { { 10, 90 } } },
        { "a shorter hash-checked one where the longer fails", ends_of_their_own, "-" + a30 + "b-end-24-",
            { { 7, 39 } } },
        { "short ones in the chain, on their own", short_and_long, "-aaaa-aaaaa-aaaaaaa-",
            { { 1, 5 }, { 6, 11 }, { 12, 19 } } },
        { "short ones in the chain, in a word", short_and_long, "xaaaaa aaaaaaax", {} },
        { "a long one in the chain", short_and_long, "xaaaaaaaax", { { 1, 9 } } },
        { "a shorter short one on its own where the longer is not", { "b-aaaa", "aaaa" }, "ab-aaaa",
            { { 3, 7 } } },
        { "a short one beside a long one", { "KnownPw4417", "kuser77" }, "KnownPw4417kuser77 kuser77x",
            { { 0, 18 } } },
        { "the same percent-encoded", { "KnownPw4417", "kuser77" }, "KnownPw4417%6Buser77", { { 0, 20 } } },
        { "overlapping", { "abcdefghij", "fghijklmno" }, "abcdefghijklmno abcdefghij-fghijklmno",
            { { 0, 15 }, { 16, 26 }, { 27, 37 } } },
        { "periodic", { "abababab", "ababababab" }, "xababababababab", { { 1, 15 } } },
        { "a short one between long ones", between, c300 + "kuser77" + d300, { { 0, 607 } } },
        { "the same with one of them encoded", between, gap + "%63" + c300.substr(1) + "kuser77" + d300 + gap,
            { { 3000, 3609 } } },
        { "a short one checked by its hash ends ahead of short ones found after it", ahead,
            "<" + emoji7 + ">", { { 1, 29 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.text.substr(0, 80));
        forget_known_secrets_for_testing();
        // The first one told goes to a level of its own: then those of the case share one.
        remember_secret("told-before-the-case");
        for (const auto& secret : c.secrets)
            remember_secret(secret);
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (const SecretSpan& span : find_known_secrets(c.text))
            found.emplace_back(span.begin, span.end);
        EXPECT_EQ(found, c.spans);
    }
}

TEST_F(KnownSecrets, AShortSecretIsJudgedByWhatIsLeftShownBesideIt)
{
    struct Case {
        std::string_view secret;
        std::string_view text, expected;
    };
    const Case cases[] = {
        // What a long one masks joins nothing.
        { "pass", "password password12", "password ***" },
        // The character an escape after it stands for, in every decoding.
        { "pass", R"(pass\u0077ord %41)", R"(pass\u0077ord %41)" },
        { "pass", R"(pass\u0020ord %41)", R"(***\u0020ord %41)" },
        // Four letters among stray bytes are no short word.
        { "%80%80%80%80abcd",
            "x\x80\x80\x80\x80"
            "abcdx",
            "x***x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        forget_known_secrets_for_testing();
        remember_secret(c.secret);
        remember_secret("ssword12");
        EXPECT_EQ(masked(c.text), c.expected);
    }
}

// Secrets and texts drawn from a few letters and escapes, so that secrets nest in one another
// and texts run into them in every reading: reading each decoding only around its escapes finds
// what reading it whole does, however many levels the matcher has.
TEST_F(KnownSecrets, ReadingAroundEscapesFindsWhatReadingWholeDoes)
{
    std::mt19937 random(20261226);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto secret = [&] {
        static const std::string_view LETTERS[]
            = { "a", "a", "a", "b", "c", " ", "/", "%2561", "%5Cn", "%C3%A9", "%F0%9F%98%80" };
        const std::size_t length = 4 + below(below(2) == 0 ? 8 : 60);
        if (below(3) == 0)
            return std::string(length, 'a');
        // Few characters in many bytes: short ones long enough to be checked by their hash.
        if (below(6) == 0) {
            std::string value;
            for (std::size_t i = 5 + below(3); i > 0; --i)
                value += below(4) == 0 ? "a" : "%F0%9F%98%80";
            return value;
        }
        std::string value;
        while (value.size() < length)
            value += LETTERS[below(std::size(LETTERS))];
        return value;
    };
    auto text = [&] {
        static const std::string_view PIECES[] = { "a", "a", "a", "a", "a", "a", "b", "c", "A", "B", " ", "-",
            "+", "/", "x", "\xC3\xA9", "\xF0\x9F\x98\x80", "%F0%9F%98%80", "%61", "%41", "%62", "%20", "%2561",
            "%252561", "%25", "%2F", "\\u0061",
            "\\u0025", "\\u00e9", "\\n", "\\/", "\\\\", "\\" };
        std::string value;
        const std::size_t pieces = 1 + below(below(2) == 0 ? 40 : 900);
        for (std::size_t i = 0; i < pieces; ++i) {
            // Now and then a long stretch with no escape, so that windows fall apart.
            if (below(50) == 0)
                value.append(below(400), below(2) == 0 ? 'a' : 'b');
            value += PIECES[below(std::size(PIECES))];
        }
        return value;
    };
    for (int set = 0; set < 60; ++set) {
        forget_known_secrets_for_testing();
        std::vector<std::string> secrets;
        const std::size_t count = 1 + below(set % 3 == 0 ? 4 : 300);
        for (std::size_t i = 0; i < count; ++i) {
            secrets.push_back(secret());
            if (i % 5 == 0)
                hold_secrets("playlist:" + std::to_string(i), { secrets.back() });
            else
                remember_secret(secrets.back());
        }
        for (int t = 0; t < 40; ++t) {
            const std::string input = text();
            const auto spans = [](const std::vector<SecretSpan>& found) {
                std::vector<std::pair<std::size_t, std::size_t>> out;
                for (const SecretSpan& span : found)
                    out.emplace_back(span.begin, span.end);
                return out;
            };
            ASSERT_EQ(spans(find_known_secrets(input)), spans(find_known_secrets_reading_whole_for_testing(input)))
                << "set " << set << " (" << count << " secrets, the first \"" << secrets.front() << "\"), text \""
                << input << "\"";
        }
    }
}

// Long secrets in texts with nothing to decode mask just what their occurrences cover, in any
// case, as reading the text at every place for every secret finds: runs of one letter that
// nested secrets keep ending, starts shared and ended at once, all through the levels.
TEST_F(KnownSecrets, LongOnesMaskWhatEveryOccurrenceCovers)
{
    std::mt19937 random(20261227);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto run = [&](char c, std::size_t most) { return std::string(1 + below(most), c); };
    auto secret = [&](int kind) {
        switch (kind) {
        case 0:
            return std::string(8 + below(60), 'a');
        case 1:
            return std::string(4 + below(50), 'a') + "b" + std::string(4 + below(50), 'a');
        case 2:
            return std::string(8 + below(40), 'a') + (below(2) == 0 ? "b" : "c");
        default: {
            std::string value(8 + below(30), 'a');
            for (char& c : value)
                c = below(3) == 0 ? 'b' : 'a';
            return value;
        }
        }
    };
    auto text = [&] {
        std::string value;
        for (std::size_t pieces = 1 + below(30); pieces > 0; --pieces) {
            value += run(below(8) == 0 ? 'A' : 'a', below(2) == 0 ? 10 : 200);
            static const std::string_view BREAKS[] = { "b", "c", " ", "B", "bb", "ab" };
            value += BREAKS[below(std::size(BREAKS))];
        }
        return value;
    };
    auto lower = [](std::string value) {
        for (char& c : value)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return value;
    };
    for (int set = 0; set < 80; ++set) {
        forget_known_secrets_for_testing();
        std::vector<std::string> secrets;
        const std::size_t count = 1 + below(set % 4 == 0 ? 5 : 400);
        const int kinds = 1 + set % 4;
        for (std::size_t i = 0; i < count; ++i) {
            secrets.push_back(secret(static_cast<int>(below(static_cast<std::size_t>(kinds)))));
            remember_secret(secrets.back());
        }
        for (int t = 0; t < 30; ++t) {
            const std::string input = text();
            const std::string folded = lower(input);
            std::vector<bool> covered(input.size(), false);
            for (const std::string& s : secrets)
                for (std::size_t at = folded.find(s); at != std::string::npos; at = folded.find(s, at + 1))
                    std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                        covered.begin() + static_cast<std::ptrdiff_t>(at + s.size()), true);
            std::vector<std::pair<std::size_t, std::size_t>> expected, found;
            for (std::size_t i = 0; i < input.size(); ++i)
                if (covered[i] && (i == 0 || !covered[i - 1]))
                    expected.emplace_back(i, std::find(covered.begin() + static_cast<std::ptrdiff_t>(i),
                                                 covered.end(), false)
                            - covered.begin());
            for (const SecretSpan& span : find_known_secrets(input))
                found.emplace_back(span.begin, span.end);
            ASSERT_EQ(found, expected) << "set " << set << " (" << count << " secrets), text \"" << input << "\"";
        }
    }
}

// Secrets of "a" and "b" (the words one address can plant, and longer ones) over texts of the
// same letters between separators, against a reading of every place for every secret: a long one
// masks what it covers; a short one masks where each of its ends stands on its own (no letter
// beyond it), beside another short one, or against what a long one masks, unless a long one
// holds it. Sets of few and of hundreds, told in bursts so that they lie in several levels; long
// ones whose rest beyond the trie is short, long, or periodic and met in a run of its period, and
// texts that hold them whole or with one letter changed. Some sets are of "a", "b" and "c" by the
// thousand, whose nodes branch beyond what they keep at hand, more of them than get rows.
TEST_F(KnownSecrets, SecretsOfFewLettersMaskWhatReadingEveryPlaceFinds)
{
    std::mt19937 random(20270104);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::string_view letters = "ab";
    auto word = [&](std::size_t length) {
        std::string value(length, 'a');
        for (char& c : value)
            c = letters[below(letters.size())];
        return value;
    };
    static const std::string_view PERIODS[] = { "ab", "aab", "abb" };
    auto periodic = [&](std::string_view period, std::size_t length) {
        std::string value;
        while (value.size() < length)
            value += period;
        value.resize(length);
        return value;
    };
    auto is_word_character
        = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    for (int set = 0; set < 40; ++set) {
        forget_known_secrets_for_testing();
        std::vector<std::string> shorts, longs;
        const bool branching = set % 10 == 9;
        letters = branching ? "abc" : "ab";
        const std::size_t count = branching ? 2500 : 1 + below(set % 3 == 0 ? 6 : 300);
        for (std::size_t i = 0; i < count; ++i) {
            // The branching sets' long ones all short enough to lie whole in the trie, which
            // then has few nodes beside those that branch.
            const std::size_t kind = branching ? (below(3) == 0 ? 0 : 3) : below(8);
            std::vector<std::string>& into = kind < 3 ? shorts : longs;
            if (kind < 3)
                into.push_back(
                    word(MIN_KNOWN_SECRET_CHARS + below(ANYWHERE_SECRET_CHARS - MIN_KNOWN_SECRET_CHARS)));
            else if (kind < 5)
                into.push_back(word(ANYWHERE_SECRET_CHARS + below(branching ? 6 : 20)));
            else if (kind == 5)
                into.push_back(word(24 + below(100)));
            else if (kind == 6)
                into.push_back(word(280 + below(120)));
            else
                into.push_back(periodic(PERIODS[below(std::size(PERIODS))], 30 + below(300)));
            // More than are kept of those only seen are held.
            if (branching)
                hold_secrets("test:" + std::to_string(i), { into.back() });
            else
                remember_secret(into.back());
        }
        auto text = [&] {
            static const std::string_view BREAKS[] = { " ", "-", "1", "B", "A", "." };
            std::string value;
            for (std::size_t pieces = 1 + below(30); pieces > 0; --pieces) {
                const std::size_t kind = below(10);
                if (kind == 0 && !longs.empty()) {
                    // A long one, whole or with one letter changed.
                    std::string piece = longs[below(longs.size())];
                    if (below(2) == 0) {
                        char& c = piece[below(piece.size())];
                        c = c == 'a' ? 'b' : 'a';
                    }
                    value += piece;
                } else if (kind == 1) {
                    value += periodic(PERIODS[below(std::size(PERIODS))], 1 + below(1500));
                } else {
                    value += word(1 + below(below(4) == 0 ? 120 : 12));
                }
                value += BREAKS[below(std::size(BREAKS))];
            }
            return value;
        };
        for (int t = 0; t < (branching ? 6 : 25); ++t) {
            const std::string input = text();
            std::string folded = input;
            for (char& c : folded)
                c = util::lower_ascii(c);
            const std::size_t size = input.size();
            std::vector<bool> covered(size, false);
            for (const std::string& s : longs)
                for (std::size_t at = folded.find(s); at != std::string::npos; at = folded.find(s, at + 1))
                    std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                        covered.begin() + static_cast<std::ptrdiff_t>(at + s.size()), true);
            // Where each stretch of what the long ones cover starts: a short one inside one
            // stretch is held by it.
            std::vector<std::size_t> stretch(size, 0);
            for (std::size_t i = 0; i < size; ++i)
                stretch[i] = covered[i] && i > 0 && covered[i - 1] ? stretch[i - 1] : i;
            struct Occurrence {
                std::size_t begin, end;
            };
            std::vector<Occurrence> found;
            std::vector<bool> short_starts(size + 1, false), short_ends(size + 1, false);
            for (const std::string& s : shorts)
                for (std::size_t at = folded.find(s); at != std::string::npos; at = folded.find(s, at + 1)) {
                    found.push_back({ at, at + s.size() });
                    short_starts[at] = short_ends[at + s.size()] = true;
                }
            std::vector<bool> masked_bytes = covered;
            for (const Occurrence& o : found) {
                const bool held = covered[o.begin] && covered[o.end - 1] && stretch[o.end - 1] <= o.begin;
                const bool free_before = o.begin == 0 || !is_word_character(input[o.begin - 1])
                    || short_ends[o.begin] || covered[o.begin - 1];
                const bool free_after = o.end == size || !is_word_character(input[o.end])
                    || short_starts[o.end] || covered[o.end];
                if (!held && free_before && free_after)
                    std::fill(masked_bytes.begin() + static_cast<std::ptrdiff_t>(o.begin),
                        masked_bytes.begin() + static_cast<std::ptrdiff_t>(o.end), true);
            }
            std::vector<std::pair<std::size_t, std::size_t>> expected, spans;
            for (std::size_t i = 0; i < size; ++i)
                if (masked_bytes[i] && (i == 0 || !masked_bytes[i - 1]))
                    expected.emplace_back(i,
                        std::find(
                            masked_bytes.begin() + static_cast<std::ptrdiff_t>(i), masked_bytes.end(), false)
                            - masked_bytes.begin());
            for (const SecretSpan& span : find_known_secrets(input))
                spans.emplace_back(span.begin, span.end);
            ASSERT_EQ(spans, expected) << "set " << set << " (" << shorts.size() << " short, " << longs.size()
                                       << " long), text \"" << input << "\"";
        }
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

TEST_F(KnownSecrets, FoldsBuiltWhileSecretsComeKeepEveryOne)
{
    // Told one after another a little apart, as a playlist's entries are played: the small level
    // spills again and again, and the folds built beside the teller are installed while it goes
    // on telling. Each is masked from the moment it is told and stays masked through every fold.
    // Many long ones are held first, so that a fold takes a while to build.
    std::mt19937_64 random(7);
    for (int i = 0; i < 1000; ++i) {
        std::string token;
        while (token.size() < 2048)
            token += std::to_string(random());
        hold_secrets("playlist:" + std::to_string(i), { token });
    }
    constexpr int COUNT = 2000;
    std::string told;
    for (int i = 0; i < COUNT; ++i) {
        // All of one length: none masks a part of another.
        const std::string secret = "told-while-folding-" + std::to_string(10000 + i);
        hold_secrets("epg:" + std::to_string(i), { secret });
        ASSERT_EQ(masked("<" + secret + ">"), "<***>") << i;
        told += secret + " ";
        if (i % 20 == 0) {
            const std::string shown = masked(told);
            const auto left = shown.find("told-");
            ASSERT_EQ(left, std::string::npos) << "after " << i << ": " << shown.substr(left, 30);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace
} // namespace vexa::diagnostics
