#include "diagnostics/credential_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/redact.h"

namespace vexa::diagnostics {
namespace {

bool learnt(std::string_view address, std::string_view value)
{
    const auto secrets = address_secrets(address);
    return std::find(secrets.begin(), secrets.end(), value) != secrets.end();
}

// One list: a key whose value the rules mask in an address is a key whose value the core learns
// from it, wherever the pair stands (first in the query, after another pair, in the fragment).
TEST(CredentialKeys, TheRulesMaskWhatTheCoreLearns)
{
    struct Case {
        std::string_view key;
        bool credential;
        // A credential only after "?" or "&": a fragment's first pair is no query's.
        bool query_only = false;
    };
    const Case cases[] = {
        // The rules' key words, in any case.
        { "password", true },
        { "PASSWORD", true },
        { "username", true },
        { "user", true },
        { "pass", true },
        { "pwd", true },
        { "key", true },
        { "token", true },
        { "api_key", true },
        { "apikey", true },
        { "api-key", true },
        { "access_token", true },
        { "auth", true },
        { "sig", true },
        { "secret", true },
        { "signature", true },
        { "hmac", true },
        { "policy", true },
        { "key-pair-id", true },
        { "x-amz-signature", true },
        { "x-amz-credential", true },
        { "x-amz-security-token", true },
        { "x-goog-signature", true },
        { "wmsauthsign", true },
        { "wowzatokenhash", true },
        { "md5", true, true },
        // Compounds of a credential word, however they are joined.
        { "auth_token", true },
        { "session_token", true },
        { "refresh_token", true },
        { "AUTH_TOKEN", true },
        { "sessionToken", true },
        { "SessionToken", true },
        { "authToken", true },
        { "session-token", true },
        { "X-Auth-Token", true },
        { "admin_password", true },
        { "adminPassword", true },
        { "client_secret", true },
        { "clientSecret", true },
        { "x-api-key", true },
        { "xtream_username", true },
        { "device_key", true },
        // Keys that name no credential.
        { "id", false },
        { "name", false },
        { "stream", false },
        { "type", false },
        { "output", false },
        { "expires", false },
        { "exp", false },
        { "passphrase", false },
        { "keys", false },
        { "tokens", false },
        { "token_type", false },
        { "user_id", false },
        { "monkey", false },
        { "language", false },
        { "item_key", false },
        // Any spelling of a credential name: words run together, in any case, separated in
        // any way, percent-encoded in part.
        { "sessiontoken", true },
        { "SESSIONTOKEN", true },
        { "authtoken", true },
        { "accesstoken", true },
        { "wowzatoken", true },
        { "Auth.Token", true },
        { "auth~token", true },
        { "user_name", true },
        { "API__KEY", true },
        { "auth%5Ftoken", true },
        { "%61uth_token", true },
        { "session%54oken", true },
        { "pass%77ord", true },
        { "%41PI-%4Bey", true },
        // ... and words that only hold one.
        { "authority", false },
        { "tokenizer", false },
        { "passwords", false },
        { "pass_phrase", false },
        { "keyboard", false },
        { "md5sum", false },
        { "token%20type", false },
    };
    constexpr std::string_view VALUE = "Value12345";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(is_credential_key(c.key), c.credential);
        const std::pair<std::string, bool> addresses[] = {
            { fmt::format("http://h.example/v.mkv?{}={}", c.key, VALUE), c.credential },
            { fmt::format("http://h.example/v.mkv?type=m3u&{}={}&output=ts", c.key, VALUE), c.credential },
            { fmt::format("http://h.example/v.mkv?type=m3u;{}={}", c.key, VALUE), c.credential && !c.query_only },
            { fmt::format("http://h.example/v.mkv#{}={}", c.key, VALUE), c.credential && !c.query_only },
            { fmt::format("http://h.example/v.mkv#a=1&{}={}", c.key, VALUE), c.credential },
        };
        for (const auto& [address, credential] : addresses) {
            SCOPED_TRACE(address);
            const std::string redacted = redact_secrets(address);
            EXPECT_EQ(redacted.find(VALUE) == std::string::npos, credential) << redacted;
            EXPECT_EQ(learnt(address, VALUE), credential);
        }
    }
}

// What the core learns of a text: an address's credentials, or a header line's.
std::vector<std::string> learnt_from(std::string_view text)
{
    return text.find("://") != std::string_view::npos ? address_secrets(text) : header_secrets(text);
}

// One idea of a credential: whatever a rule masks by a credential key or form, the core learns
// from an address (or a header line) that holds it, and what it learns the rules mask; what a
// rule masks by its shape alone stays masked where it stands and is not learnt. Every rule has
// its cases here.
TEST(CredentialKeys, EveryRuleMasksWhatTheCoreLearns)
{
    const std::string jwt_head = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ2aWV3ZXIifQ";
    struct Case {
        std::string text;
        // Each masked where it stands, and learnt unless masked by its shape alone.
        std::vector<std::string> masked;
        bool shape_only = false;
    };
    const Case cases[] = {
        // User parts: spaced, raw, with a raw "@" in the user, encoded in another's query.
        { "http://al ice:SpacedPw1@h.example/x.ts", { "al ice", "SpacedPw1" } },
        { "http://alice:UserPw0rd9@h.example/x.ts", { "alice", "UserPw0rd9", "alice:UserPw0rd9" } },
        { "http://alice@corp:Pw0rdRaw@h/v.mkv", { "alice@corp", "Pw0rdRaw" } },
        { "http://TokenOnly77@h.example:8080/x", { "TokenOnly77" } },
        { "http://h/p?url=http%3A%2F%2Fgina%3AInnerPw55%40h2%2Fx.ts", { "gina", "InnerPw55" } },
        // Stream paths of every kind, where the kind stands, whatever the file.
        { "http://h.example/live/al ice/Spaced Pw2/5.ts", { "al ice", "Spaced Pw2" } },
        { "http://127.0.0.1:9/live/U X/Spaced Pw3", { "U X", "Spaced Pw3" } },
        { "Bad scheme (/live/ USER X/Spaced Pw4/5.ts)", { "Spaced Pw4" } },
        { "http://h.example/hls/alice/HlsPassw0rd/k.mkv", { "alice", "HlsPassw0rd" } },
        { "http://h.example/play/alice/PlayPassw0rd/k.mkv", { "PlayPassw0rd" } },
        { "http://h.example/live/alice/LiveNamedPw1/k.mkv", { "LiveNamedPw1" } },
        { "http://h.example/live/alice/IndexPw5/index.m3u8", { "IndexPw5" } },
        { "http://h.example/live/u/LivePw22.m3u8", { "LivePw22.m3u8" } },
        { "http://h/tv/live/alice/PrefixPw99/1.ts", { "PrefixPw99" } },
        { "http://h.example/live/news/QueryEndPw8?channel=sports", { "news", "QueryEndPw8" } },
        { "http://h/p?url=http%3A%2F%2Fh2%2Flive%2Fbob%2FEncLivePw9%2F1.ts", { "bob", "EncLivePw9" } },
        // The short form is masked by its shape alone, raw and encoded.
        { "http://h.example:8080/carol/ShortPw77/12.ts", { "carol", "ShortPw77" }, true },
        { "http://h/p?url=http%3A%2F%2Fh2%3A8080%2Fcarol%2FEncShortPw%2F1.ts", { "EncShortPw" }, true },
        // Values of credential keys in any spelling and place: query, fragment, path parameter,
        // encoded in another's query (with or without an address), spaced.
        { "http://h.example/k.mkv;token=PathPw0rd77", { "PathPw0rd77" } },
        { "http://h.example/v.mkv?authtoken=AuthTok1x&accesstoken=AccTok22&SESSIONTOKEN=SessTok3x",
            { "AuthTok1x", "AccTok22", "SessTok3x" } },
        { "http://h.example/v.mkv?auth%5Ftoken=EncKey11&%61uth_token=EncKey22&session%54oken=EncKey33",
            { "EncKey11", "EncKey22", "EncKey33" } },
        { "http://h.example/v.mkv#access_token=FragTok55&state=1", { "FragTok55" } },
        { "http://h.example/k.mkv?next=%3Ftoken%3DEncNext0Tok", { "EncNext0Tok" } },
        { "http://h/get.php?username=alice&password=p ss w0rd&type=m3u", { "alice", "p ss w0rd" } },
        { "http://h.example/a.m3u8?hdnts=exp=1~acl=/*~hmac=HmacSig0123", { "HmacSig0123" } },
        // Web tokens, whole and their signature.
        { "http://h.example/t/" + jwt_head + ".JwtPathSig55/v.mkv",
            { jwt_head + ".JwtPathSig55", "JwtPathSig55" } },
        // JSON in a query, raw and percent-encoded.
        { R"(http://h.example/k.mkv?data={"token":"JsonT0k3nQ9"})", { "JsonT0k3nQ9" } },
        { "http://h.example/k.mkv?data=%7B%22token%22%3A%22JsonEnc0Tok%22%7D", { "JsonEnc0Tok" } },
        // Headers: every authorization scheme, token headers, session cookies, a bare bearer.
        { "Authorization: bearer HdrBearer0123456", { "HdrBearer0123456" } },
        { "Authorization: Digest username=\"bob\", response=\"6629fae4939\"",
            { "username=\"bob\", response=\"6629fae4939\"" } },
        { "X-Auth-Token: HdrXAuth0k3n", { "HdrXAuth0k3n" } },
        { "Cookie: lang=en; PHPSESSID=HdrPhpSess22; theme=dark; sid=SidCookie9",
            { "HdrPhpSess22", "SidCookie9" } },
        { "sent Bearer BearerProse0123", { "BearerProse0123" } },
    };
    std::vector<bool> covered(redaction_rule_count(), false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string redacted = redact_secrets(c.text);
        const auto learnt = learnt_from(c.text);
        for (const auto& value : c.masked) {
            EXPECT_EQ(redacted.find(value), std::string::npos) << value << " in " << redacted;
            const bool known = std::find(learnt.begin(), learnt.end(), value) != learnt.end();
            EXPECT_EQ(known, !c.shape_only) << value;
        }
        // And nothing is learnt that the rules leave showing.
        for (const auto& value : learnt)
            if (c.text.find(value) != std::string::npos) {
                EXPECT_EQ(redacted.find(value), std::string::npos)
                    << value << " learnt, shown in " << redacted;
            }
        for (const RuleMask& mask : rule_masks(c.text))
            covered[mask.rule] = true;
    }
    for (std::size_t rule = 0; rule < covered.size(); ++rule)
        EXPECT_TRUE(covered[rule]) << "no case for rule " << rule;
    // A JSON value is learnt as the text it stands for.
    const auto json = learnt_from(R"({"xtreamPassword":"Json\"Pw\u00e977"})");
    EXPECT_NE(std::find(json.begin(), json.end(), "Json\"Pw\u00e977"), json.end());
}

// A JSON web token is a credential wherever it stands, in a query value of any key or in the
// path: the rule masks it whole, and the core learns it whole.
TEST(CredentialKeys, JsonWebTokensAreLearntWhereTheRuleMasksThem)
{
    const std::string header = "eyJhbGciOiJIUzI1NiJ9";
    const std::string payload = "eyJzdWIiOiJ2aWV3ZXIifQ";
    const std::string token = header + "." + payload + ".c2lnbmF0dXJlMTIz";
    struct Case {
        std::string address;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        { "http://h.example/v.mkv?jwt=" + token, { token } },
        { "http://h.example/t/" + header + "." + payload + ".JwtPathSig55/v.mkv",
            { header + "." + payload + ".JwtPathSig55" } },
        // An empty signature is a token too, with its trailing ".".
        { "http://h.example/v.mkv?a=" + header + "." + payload + ".&b=1", { header + "." + payload + "." } },
        // Two, one inside an address passed percent-encoded in the query.
        { "http://h.example/p?u=http%3A%2F%2Fh2%2Fx.ts%3Ft%3D" + token + "&v=" + header + ".abcd.ef",
            { token, header + ".abcd.ef" } },
        // Too short a part is no token.
        { "http://h.example/v.mkv?a=eyJabc.defgh.ij&b=eyJabcd.efg.hi", {} },
        // "eyJ" inside a longer run starts no second token.
        { "http://h.example/v.mkv?a=eyJeyJabcd.efgh.ij", { "eyJeyJabcd.efgh.ij" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<std::string> found;
        for (const std::string_view t : json_web_tokens(c.address))
            found.emplace_back(t);
        EXPECT_EQ(found, c.tokens);
        const std::string redacted = redact_secrets(c.address);
        for (const auto& t : c.tokens) {
            EXPECT_TRUE(learnt(c.address, t)) << t;
            EXPECT_EQ(redacted.find(t), std::string::npos) << redacted;
        }
        if (c.tokens.empty()) {
            EXPECT_EQ(redacted, c.address);
        }
    }
}

} // namespace
} // namespace vexa::diagnostics
