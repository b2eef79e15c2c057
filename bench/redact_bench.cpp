// The redaction every log line, event and error text passes through. Prints the time of
// 200,000 typical log lines beside a bare scan of the same bytes (the floor: what any pass over
// them pays), with no secret known and with 2,000 known, and the time of long texts of every
// shape that once cost its length squared or a large share of it (runs of "/live/1", of "://a"
// with no "@", of "&", a quoted value of one letter, spaced words, …) at 256 KiB and 1 MiB: a
// ratio near 4 says the time grows with the length. The goal is 50 ms for 1 MiB of any shape.
// Then the same with 1,000 tokens known that nest in one another (bench/known_secrets_bench
// times the known-secret masking alone against more such sets). Last, what learning secrets costs: the memory of a full set of 4 KB seen tokens, and the
// time of 10,000 distinct 500-byte tokens learnt one after another (goals: 64 MiB, 1 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>

#include "diagnostics/credential_keys.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/log.h"
#include "diagnostics/redact.h"
#include "test_support.h"
#include "timing.h"

namespace vexa::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int LINES = 200'000;

const std::vector<std::string> TYPICAL(TYPICAL_LINES.begin(), TYPICAL_LINES.end());

double typical_lines_ms()
{
    std::size_t kept = 0;
    const double ms = best_ms([&] {
        for (int i = 0; i < LINES; ++i) {
            const auto redacted = diagnostics::redact_secrets_if_any(TYPICAL[i % TYPICAL.size()]);
            kept += redacted ? redacted->size() : 0;
        }
    });
    keep(kept);
    return ms;
}

double floor_ms()
{
    std::size_t found = 0;
    const double ms = best_ms([&] {
        for (int i = 0; i < LINES; ++i) {
            const std::string& line = TYPICAL[i % TYPICAL.size()];
            found += std::memchr(line.data(), '@', line.size()) != nullptr;
        }
    });
    keep(found);
    return ms;
}

std::string repeated(std::string_view unit, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes)
        text += unit;
    return text;
}

// A long text: the unit repeated to the length, between a head and a tail.
struct Shape {
    std::string_view head, unit, tail;
};

const Shape SHAPES[] = {
    { "", "/live/1", "" },
    { "http://127.0.0.1:9", "/live/1", "/2.ts" },
    { "", "://a", "" },
    { "", "://a", "@h" },
    { "", "://a%", "" },
    { "", "://a@", "" },
    { "", "&", "" },
    { "x?token=a", "&", "=" },
    { "", "%3A%2F%2Fa", "" },
    { "", "%3A%2F%2Fa%3Ab", "%40h" },
    { "", "word ", "" },
    { "{\"password\":\"", "Q", "\"}" },
    { "", "\"", "" },
    { "", "'", "" },
    { "", "@", "" },
    { "", ":", "" },
    { "", "/", "" },
    { "", "%", "" },
    { "", "a:b@", "" },
    { "", "?token=", "" },
    { "", "#=", "" },
    { "", "eyJ", ".a" },
    // Encoded spellings of the rules' literals, alone and in the shapes of encoded addresses:
    // a bracketed host that never closes, user parts, stream paths, queries, quoted values.
    { "", "%3A%2F%2F%5B", "" },
    { "", "&%5B%3A%2F%2F", "" },
    { "", "\"token\":\"%4012%3A%2F%2F%5B", "" },
    { "", "%3A%2F%2Fa%40%5B", "" },
    { "", "%3A%2F%2Fa%3Ab%40%5B", "" },
    { "%3A%2F%2Fa%3Ab", "%40%5B", "" },
    { "%3A%2F%2F", "%5Ba", "" },
    { "", "%3A%2F%2Fh%2Fa%2Fb%2F", "" },
    { "", "%3A%2F%2Fh%3A1%2Fa%2Fb%2F1", "" },
    { "", "%253A%252F%252F%255B", "" },
    { "", "%3Dhttp://h/live/a/b/1", "" },
    { "", "%40", "" },
    { "", "%2F", "" },
    { "", "%3F", "" },
    { "", "%26", "" },
    { "", "%3D", "" },
    { "", "%5B", "" },
    { "", "%5D", "" },
    { "", "%7E", "" },
    { "", "%2Flive%2F", "" },
    { "", "%2Flive%2Fa%2F", "" },
    { "", "%3Ftoken%3D", "" },
    { "", "%26password%3D", "" },
    { "x?password=a", " ~hmac%3D0", "" },
    { "", "~hmac%3D0 ", "" },
    { "", "%7Ehmac%3D", "" },
    { "", "api-key%3A", "" },
    { "", "\\u0022", "" },
    { "", "\\\"", "" },
    { "{\"password\":\"", "\\\"", "" },
    { "", "\\u0022token\\u0022:\\u0022", "" },
    { "", "\"token\":\"", "" },
    // Names that a rule judges by is_credential_key (after "?" and "&", JSON fields, headers,
    // cookies), none of them a credential's, and headers that start a rule's long look.
    { "", "&a=", "" },
    { "", "?auth%5Fx=", "" },
    { "", "%3Ba%20", "" },
    { "", "\"a\":\"", "" },
    { "", "%22a%22%3A%22", "" },
    { "", "authorization:", "" },
    { "", "Authorization: Digest a=\"", "" },
    { "", "x-a-token:", "" },
    { "X-Auth-Token:", "Q", "" },
    { "", "cookie:", "" },
    { "Cookie: ", "a=1;", "" },
    { "Cookie: ", "sid=1;", "" },
    { "", "Cookie: a=1;", "" },
    { "", "cookie:a#=", "" },
    { "Set-Cookie: ", "?md5=a=1; b", "" },
};

std::string shape_name(const Shape& shape)
{
    std::string name = fmt::format("\"{}\"", shape.unit);
    if (!shape.head.empty() || !shape.tail.empty())
        name = fmt::format("{}{}…{}", shape.head, name, shape.tail);
    return name;
}

// Each shape at 256 KiB and 1 MiB, and the ratio of the two times.
struct LongTimes {
    double quarter = 0, whole = 0;
};

std::vector<LongTimes> long_texts()
{
    std::vector<LongTimes> times;
    for (const Shape& shape : SHAPES) {
        auto time_of = [&](std::size_t bytes) {
            const std::string text
                = std::string(shape.head) + repeated(shape.unit, bytes) + std::string(shape.tail);
            return best_ms([&] { (void)diagnostics::redact_secrets(text); });
        };
        times.push_back({ time_of(256 * 1024), time_of(1024 * 1024) });
    }
    return times;
}

// Whole redaction (the rules, then what is known) with tokens that nest in one another known,
// "a"×8 … "a"×1007, as any playlist can have the player see behind "?token=": 1 MiB of text
// that runs into them, as it stands, with escapes here and there, and escaped at every reading
// every 2 KiB. Self-contained: it starts from an empty set and leaves one.
void nested_secrets()
{
    diagnostics::forget_known_secrets_for_testing();
    for (std::size_t k = 8; k < 1008; ++k)
        diagnostics::remember_address_secrets("http://h.example/a.ts?token=" + std::string(k, 'a'));
    // Folded once quiet, as a running player's set is between additions.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::pair<std::string_view, std::string_view> texts[] = {
        { "\"a\"", "a" },
        { "\"a\"x63 \"%61\"", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa%61" },
        { "\"\\u0025252561\" \"a\"x2036", "" },
    };
    fmt::print("1,000 nested tokens known (a x8..x1007), ms (best of {}):\n", ROUNDS);
    fmt::print("  {:<36} {:>9} {:>9} {:>6}\n", "text", "256 KiB", "1 MiB", "ratio");
    for (const auto& [name, unit] : texts) {
        const std::string piece = unit.empty() ? "\\u0025252561" + std::string(2036, 'a') : std::string(unit);
        auto time_of = [&](std::size_t bytes) {
            const std::string text = repeated(piece, bytes);
            return best_ms([&] { keep(diagnostics::redact_secrets(text)); });
        };
        const double quarter = time_of(256 * 1024), whole = time_of(1024 * 1024);
        fmt::print("  {:<36} {:9.1f} {:9.1f} {:6.2f}\n", name, quarter, whole, whole / quarter);
    }
    diagnostics::forget_known_secrets_for_testing();
}

// A stream's name (its "media-title" or "filename") of 1 MiB, as a stream's title tag makes it,
// read as the page reads it: redacted and cut to a log line's length, beside the same text read
// as any other property's. With nothing known, and with every 4 to 7 letter word of "a" and "b"
// known, as one address can plant them. Self-contained: it starts from an empty set and leaves one.
void long_stream_names()
{
    std::mt19937_64 random(5);
    std::string title(1024 * 1024, 'a');
    for (char& c : title)
        c = random() % 2 == 0 ? 'a' : 'b';
    auto rows = [&](std::string_view known) {
        const double name = best_ms([&] {
            std::string text = title;
            diagnostics::redact_and_clip_stream_name_in_place(
                text, "http://h.example/x.mkv", diagnostics::MAX_LOG_MESSAGE_BYTES);
            keep(text);
        });
        const double other = best_ms(
            [&] { keep(diagnostics::redact_and_clip_if_any(title, diagnostics::MAX_LOG_MESSAGE_BYTES)); });
        fmt::print("  {:<36} {:9.1f} {:9.1f}\n", known, name, other);
    };
    diagnostics::forget_known_secrets_for_testing();
    fmt::print("a stream's name of 1 MiB of a and b, ms (best of {}):\n", ROUNDS);
    fmt::print("  {:<36} {:>9} {:>9}\n", "known", "name", "any text");
    rows("none");
    std::string query = "http://h.example/x.mkv?";
    for (std::size_t length = 4; length <= 7; ++length)
        for (std::size_t word = 0; word < (std::size_t { 1 } << length); ++word) {
            std::string letters;
            for (std::size_t i = 0; i < length; ++i)
                letters += (word >> i) & 1 ? 'b' : 'a';
            query += fmt::format("&w{}_token={}", word * 8 + length, letters);
        }
    diagnostics::remember_address_secrets(query);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rows("every word of a and b, 4 to 7 letters");
    diagnostics::forget_known_secrets_for_testing();
}

} // namespace
} // namespace vexa::bench

// Learning secrets: each addition must stay cheap however many are known, and a full set of
// the longest seen ones small. Self-contained: it starts from an empty set.
namespace vexa::bench {
namespace {

std::string random_token(std::mt19937_64& random, std::size_t bytes)
{
    static constexpr std::string_view ALPHABET
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token(bytes, ' ');
    for (char& c : token)
        c = ALPHABET[random() % ALPHABET.size()];
    return token;
}

void learning()
{
    std::mt19937_64 random(17);
    diagnostics::forget_known_secrets_for_testing();
    {
        std::vector<std::string> tokens;
        for (std::size_t i = 0; i < diagnostics::MAX_SEEN_SECRETS; ++i)
            tokens.push_back(random_token(random, diagnostics::MAX_KNOWN_SECRET_BYTES));
        // What the earlier parts freed goes back first, so that it is not reused unseen.
        ::malloc_trim(0);
        const std::int64_t resident_before = test::resident_bytes();
        const std::size_t heap_before = ::mallinfo2().uordblks;
        for (const auto& token : tokens)
            diagnostics::remember_secret(token);
        const std::int64_t resident_after = test::resident_bytes();
        const std::size_t heap_after = ::mallinfo2().uordblks;
        constexpr double MIB = 1024.0 * 1024.0;
        fmt::print(
            "learning:\n  {} seen tokens of {} bytes: {:.1f} MiB more resident, {:.1f} MiB more in use\n",
            tokens.size(), diagnostics::MAX_KNOWN_SECRET_BYTES,
            static_cast<double>(resident_after - resident_before) / MIB,
            static_cast<double>(heap_after - heap_before) / MIB);
    }
    diagnostics::forget_known_secrets_for_testing();
    constexpr std::size_t COUNT = 10'000, LAST = 1'000;
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < COUNT; ++i)
        tokens.push_back(random_token(random, 500));
    std::vector<double> each;
    const auto start = Clock::now();
    for (const auto& token : tokens) {
        const auto told = Clock::now();
        diagnostics::remember_secret(token);
        each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - told).count());
    }
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::vector<double> last(each.end() - LAST, each.end());
    std::sort(last.begin(), last.end());
    double sum = 0;
    for (const double us : last)
        sum += us;
    fmt::print(
        "  {} seen tokens of 500 bytes: {:.1f} ms in all; the last {}: mean {:.1f} us, median {:.1f} us, "
        "slowest {:.1f} us\n",
        COUNT, total, LAST, sum / LAST, last[LAST / 2], last.back());
    diagnostics::forget_known_secrets_for_testing();
}

} // namespace
} // namespace vexa::bench

int main()
{
    using namespace vexa;
    const double floor = bench::floor_ms();
    const double none = bench::typical_lines_ms();
    const auto long_none = bench::long_texts();
    for (int i = 0; i < 2000; ++i) {
        const std::string secret = fmt::format("secret-value-{}", i);
        if (i % 2 == 0)
            diagnostics::hold_secrets(fmt::format("bench:{}", i), { secret });
        else
            diagnostics::remember_secret(secret);
    }
    const double known = bench::typical_lines_ms();
    const auto long_known = bench::long_texts();
    fmt::print("{} typical log lines (best of {}):\n", bench::LINES, bench::ROUNDS);
    fmt::print("  bare scan (floor)      {:8.1f} ms\n", floor);
    fmt::print("  redacted, none known   {:8.1f} ms ({:.0f}x the floor)\n", none, none / floor);
    fmt::print("  redacted, 2,000 known  {:8.1f} ms ({:.0f}x the floor)\n", known, known / floor);
    fmt::print("long texts, ms (best of {}; goal: 1 MiB within 50 ms, ratio within 5):\n", bench::ROUNDS);
    fmt::print("  {:<36} {:>9} {:>9} {:>6}   {:>9} {:>9} {:>6}\n", "shape", "256 KiB", "1 MiB", "ratio",
        "256 KiB", "1 MiB", "ratio");
    fmt::print("  {:<36} {:>26}   {:>26}\n", "", "none known", "2,000 known");
    for (std::size_t i = 0; i < std::size(bench::SHAPES); ++i) {
        const auto& a = long_none[i];
        const auto& b = long_known[i];
        fmt::print("  {:<36} {:9.1f} {:9.1f} {:6.2f}   {:9.1f} {:9.1f} {:6.2f}\n",
            bench::shape_name(bench::SHAPES[i]), a.quarter, a.whole, a.whole / a.quarter, b.quarter, b.whole,
            b.whole / b.quarter);
    }
    bench::nested_secrets();
    bench::long_stream_names();
    bench::learning();
    return 0;
}
