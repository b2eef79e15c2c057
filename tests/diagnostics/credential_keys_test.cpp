#include "diagnostics/credential_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/known_secrets.h"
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
        // Words run together are not taken apart.
        { "sessiontoken", false },
        { "wowzatoken", false },
        { "SESSIONTOKEN", false },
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
