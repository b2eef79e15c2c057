// The redaction every log line, event and error text passes through. Prints the time of
// 200,000 typical log lines beside a bare scan of the same bytes (the floor: what any pass over
// them pays), with no secret known and with 2,000 known, and the time of long texts of shapes
// that once cost their length squared (a run of "://a" with no "@", a quoted value of one
// letter, spaced words) at two lengths: a ratio near 2 says the time grows with the length.
// Last, what learning secrets costs: the memory of a full set of 4 KB seen tokens, and the
// time of 10,000 distinct 500-byte tokens learnt one after another (goals: 64 MiB, 1 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>

#include "diagnostics/known_secrets.h"
#include "diagnostics/redact.h"
#include "test_support.h"

namespace vexa::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int LINES = 200'000;
constexpr int ROUNDS = 5;

const std::vector<std::string> TYPICAL = {
    "mpv[1] [ffmpeg] http: HTTP error 404 Not Found",
    "player 1: loading http://provider.example:8080/live/alice/s3cret/12345.ts",
    "sync 3: 52625 entries, 1200 groups, done in 3.2 s",
    "guide import: 700 channels, 98000 programmes",
    "mpv[2] [cplayer] Opening http://cdn.example/hls/stream.m3u8?token=abcdef&exp=17000",
    "thumbs: fetched https://image.tmdb.org/t/p/w500/abc123.jpg (34 KiB)",
};

template <typename Body>
double best_ms(Body&& body)
{
    double best = 1e300;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

double typical_lines_ms()
{
    std::size_t kept = 0;
    const double ms = best_ms([&] {
        for (int i = 0; i < LINES; ++i) {
            const auto redacted = diagnostics::redact_secrets_if_any(TYPICAL[i % TYPICAL.size()]);
            kept += redacted ? redacted->size() : 0;
        }
    });
    std::fprintf(stderr, "%zu\n", kept % 2);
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
    std::fprintf(stderr, "%zu\n", found % 2);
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

void long_texts()
{
    const std::string_view shapes[] = { "://a", "://a%", "Q", "word ", "&", "%3A%2F%2Fa" };
    for (const auto shape : shapes) {
        auto time_of = [&](std::size_t bytes) {
            const std::string text = shape == "Q" ? "{\"password\":\"" + repeated(shape, bytes) + "\"}"
                                                  : repeated(shape, bytes);
            return best_ms([&] { (void)diagnostics::redact_secrets(text); });
        };
        const double half = time_of(400'000), whole = time_of(800'000);
        fmt::print("  \"{}\" repeated: 400 KB {:.1f} ms, 800 KB {:.1f} ms (ratio {:.2f})\n", shape, half, whole,
            whole / half);
    }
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
    for (int i = 0; i < 2000; ++i) {
        const std::string secret = fmt::format("secret-value-{}", i);
        if (i % 2 == 0)
            diagnostics::hold_secrets(fmt::format("bench:{}", i), { secret });
        else
            diagnostics::remember_secret(secret);
    }
    const double known = bench::typical_lines_ms();
    fmt::print("{} typical log lines (best of {}):\n", bench::LINES, bench::ROUNDS);
    fmt::print("  bare scan (floor)      {:8.1f} ms\n", floor);
    fmt::print("  redacted, none known   {:8.1f} ms ({:.0f}x the floor)\n", none, none / floor);
    fmt::print("  redacted, 2,000 known  {:8.1f} ms ({:.0f}x the floor)\n", known, known / floor);
    fmt::print("long texts:\n");
    bench::long_texts();
    bench::learning();
    return 0;
}
