#include "diagnostics/redact.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace vexa::diagnostics {
namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

// Rows that come back unchanged are expected to be left alone without a copy.
const Case CASES[] = {
    { "", "" },
    { "plain text without credentials", "plain text without credentials" },

    // Stream paths: two segments, each ending with a slash, after one of the lower-case words.
    { "http://h.example/live/alice/s3cret/123.ts", "http://h.example/live/***/***/123.ts" },
    { "http://h.example/movie/alice/s3cret/9.mkv", "http://h.example/movie/***/***/9.mkv" },
    { "http://h.example/series/alice/s3cret/7.mp4", "http://h.example/series/***/***/7.mp4" },
    { "http://h.example/timeshift/alice/s3cret/60/2024-01-01:10-00/5.ts",
        "http://h.example/timeshift/***/***/60/2024-01-01:10-00/5.ts" },
    { "http://h.example/hls/alice/s3cret/3.m3u8", "http://h.example/hls/***/***/3.m3u8" },
    { "http://h.example/play/alice/s3cret/", "http://h.example/play/***/***/" },
    { "http://h.example/LIVE/alice/s3cret/123.ts", "http://h.example/LIVE/alice/s3cret/123.ts" },
    { "http://h.example/live/name/123.ts", "http://h.example/live/name/123.ts" },
    { "http://h.example/lives/alice/s3cret/1.ts", "http://h.example/lives/alice/s3cret/1.ts" },
    // Unicode white space ends a segment, so this is not a two-segment path.
    { "/live/a\u3000b/c/d", "/live/a\u3000b/c/d" },

    // Credential query values: the key keeps its spelling, the value becomes ***.
    { "get.php?username=alice&password=s3cret&type=m3u_plus",
        "get.php?username=***&password=***&type=m3u_plus" },
    { "x?PASSWORD=Secret", "x?PASSWORD=***" },
    { "x?Token=abc&KEY=def&pwd=g&pass=h&user=i", "x?Token=***&KEY=***&pwd=***&pass=***&user=***" },
    { "x?password=&user=bob", "x?password=&user=***" },
    { "x?passphrase=abc", "x?passphrase=abc" },
    { "password=abc and user=bob", "password=abc and user=bob" },
    { "x?token=abc def", "x?token=*** def" },
    { "x?token=abc\u00A0def", "x?token=***\u00A0def" },
    { "url=\"http://h/get.php?username=alice&password=s3cret\" next",
        "url=\"http://h/get.php?username=***&password=***\" next" },
    { "url='http://h/?token=abc'", "url='http://h/?token=***'" },
    { "(see http://h/?token=abc)", "(see http://h/?token=***)" },
    // Broken UTF-8 around a secret must not stop the masking.
    { "\xff\xfe?token=abc", "\xff\xfe?token=***" },

    // User and password in addresses.
    { "http://alice:s3cret@h.example/path", "http://***@h.example/path" },
    { "http://h.example:8080/path", "http://h.example:8080/path" },
    { "http://alice@h.example/path", "http://alice@h.example/path" },
    { "rtmp://alice:p:w@h.example/", "rtmp://***@h.example/" },

    // JSON web tokens.
    { "Bearer eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM", "Bearer eyJ***" },
    { "eyJabcd.efgh. trailing", "eyJ*** trailing" },
    { "eyJabc.efgh.ijkl", "eyJabc.efgh.ijkl" },
    { "eyJabcd.efg.ijkl", "eyJabcd.efg.ijkl" },
    { "EYJabcd.efgh.ijkl", "EYJabcd.efgh.ijkl" },

    // Several secrets, each masked by its own rule.
    { "http://alice:pw@h.example/live/alice/pw/1.ts?token=tok",
        "http://***@h.example/live/***/***/1.ts?token=***" },
    // A value runs up to white space, so the comma belongs to it.
    { "first ?token=a, then http://u:p@h/x, then eyJabcd.efgh.ijkl and /series/u/p/1.mp4",
        "first ?token=*** then http://***@h/x, then eyJ*** and /series/***/***/1.mp4" },
};

TEST(RedactSecrets, MasksEachRuleAndLeavesTheRest)
{
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_secrets(c.input), c.expected);

        // Redacting again changes nothing.
        EXPECT_EQ(redact_secrets(c.expected), c.expected);

        // Unchanged texts are reported as such and never copied.
        const bool changed = c.input != c.expected;
        EXPECT_EQ(redact_secrets_if_any(c.input).has_value(), changed);
        std::string text(c.input);
        const char* before = text.data();
        EXPECT_EQ(redact_secrets_in_place(text), changed);
        EXPECT_EQ(text, c.expected);
        if (!changed) {
            EXPECT_EQ(text.data(), before);
        }
    }
}

TEST(RedactSecrets, LongTextWithManySecrets)
{
    std::string text, expected;
    for (int i = 0; i < 1000; ++i) {
        text += "http://h/live/user" + std::to_string(i) + "/pass/" + std::to_string(i) + ".ts\n";
        expected += "http://h/live/***/***/" + std::to_string(i) + ".ts\n";
    }
    EXPECT_EQ(redact_secrets(text), expected);
}

} // namespace
} // namespace vexa::diagnostics
