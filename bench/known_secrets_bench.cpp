// Masking for known secrets that nest in one another: tokens that are each other's suffixes
// ("a"×8 … "a"×1007, as any playlist entry can have the player load behind "?token="), held ones
// by the thousand, short and long ones in one chain, and tokens whose hash-checked starts nest
// ("a"×k "b" "a"×(1000−k)); and the hostile sets one address or one playlist can plant: every
// word of four to seven "a" and "b" (240 short ones, from one address's query), and a thousand
// words of four to thirty (one for each entry of a playlist). Prints the time of masking 256 KiB
// and 1 MiB of texts that run into them (a run of "a", the same with a few escapes, random
// printable text, typical log lines, runs of "a"×999 "b", runs of "a" escaped at every reading
// every 2 KiB, the same with both chains of escapes, and random "a" and "b", also with every
// eighth "a" as "%61") beside the ratio of the two: near 4 says the time grows with the length
// alone. Each set twice: quiet (nothing told for a while) and while secrets keep coming. The
// goal is 50 ms for 1 MiB of any text with any of the nested sets known, and 100 ms with a
// hostile one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/credential_keys.h"
#include "diagnostics/known_secrets.h"
#include "timing.h"

namespace vexa::bench {
namespace {

constexpr std::size_t KIB = 1024;

std::string run_of_a(std::size_t bytes)
{
    return std::string(bytes, 'a');
}

// A run of "a" with eight "%61" and eight "\u0061" spread over it.
std::string run_with_escapes(std::size_t bytes)
{
    std::string text(bytes, 'a');
    constexpr int ESCAPES = 16;
    for (int i = ESCAPES - 1; i >= 0; --i) {
        const std::size_t at = bytes / ESCAPES * static_cast<std::size_t>(i) + bytes / (2 * ESCAPES);
        text.replace(at, 1, i % 2 == 0 ? "%61" : "\\u0061");
    }
    return text;
}

// Printable ASCII, "%" and "\" among it: escapes every thousand bytes or so.
std::string random_text(std::size_t bytes)
{
    std::mt19937_64 random(29);
    std::string text(bytes, ' ');
    for (char& c : text)
        c = static_cast<char>(0x20 + random() % 95);
    return text;
}

std::string log_lines(std::size_t bytes)
{
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text.append(TYPICAL_LINES[i % TYPICAL_LINES.size()]).append("\n");
    text.resize(bytes);
    return text;
}

// Runs of "a"×999 "b": where the hash-checked chain's starts all end at once.
std::string runs_ending_in_b(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 1000);
    while (text.size() < bytes)
        text.append(999, 'a').append("b");
    text.resize(bytes);
    return text;
}

// Runs of "a" that each start with an "a" escaped at every reading ("\u0025252561"): every
// decoding differs from the one before it every 2 KiB, so none is read only in part.
std::string escaped_at_every_reading(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 2048);
    while (text.size() < bytes)
        text.append("\\u0025252561").append(2036, 'a');
    text.resize(bytes);
    return text;
}

// Both chains at once, about one longest form apart: "%2525252561" (the text's and the JSON
// reading's percent-decodings) and "\u0025252561" (the JSON reading and its decodings), so that
// all eight readings differ from the one before nearly everywhere.
std::string escaped_in_both_chains(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 2048);
    while (text.size() < bytes)
        text.append("%2525252561").append(1000, 'a').append("\\u0025252561").append(1000, 'a');
    text.resize(bytes);
    return text;
}

// Random "a" and "b", with one "a" in `escaped` written "%61" (none for 0).
std::string random_a_and_b(std::size_t bytes, unsigned escaped)
{
    std::mt19937_64 random(31);
    std::string text;
    text.reserve(bytes + 2);
    while (text.size() < bytes) {
        const char c = (random() & 1) != 0 ? 'a' : 'b';
        if (c == 'a' && escaped != 0 && random() % escaped == 0)
            text += "%61";
        else
            text += c;
    }
    text.resize(bytes);
    return text;
}

struct Text {
    std::string_view name;
    std::function<std::string(std::size_t)> make;
};

const Text TEXTS[] = {
    { "\"a\"", run_of_a },
    { "\"a\", 16 escapes", run_with_escapes },
    { "random printable", random_text },
    { "log lines", log_lines },
    { "(\"a\"x999 \"b\")", runs_ending_in_b },
    { "\"a\", all readings", escaped_at_every_reading },
    { "\"a\", both chains", escaped_in_both_chains },
    { "random a/b", [](std::size_t bytes) { return random_a_and_b(bytes, 0); } },
    { "random a/b, %61", [](std::size_t bytes) { return random_a_and_b(bytes, 8); } },
};

std::string a_times(std::size_t count)
{
    return std::string(count, 'a');
}

struct Set {
    std::string_view name;
    std::function<void()> learn;
};

const Set SETS[] = {
    { "1,000 seen a x8..x1007",
        [] {
            for (std::size_t k = 8; k < 1008; ++k)
                diagnostics::remember_address_secrets("http://h.example/a.ts?token=" + a_times(k));
        } },
    { "4,000 held a x8..x4007",
        [] {
            for (std::size_t k = 8; k < 4008; ++k)
                diagnostics::hold_secrets(fmt::format("bench:{}", k), { a_times(k) });
        } },
    { "1,000 seen a x4..x1003",
        [] {
            for (std::size_t k = 4; k < 1004; ++k)
                diagnostics::remember_secret(a_times(k));
        } },
    { "1,000 seen a xk b a x(1000-k)",
        [] {
            for (std::size_t k = 0; k < 1000; ++k)
                diagnostics::remember_secret(a_times(k) + "b" + a_times(1000 - k));
        } },
    { "240 a/b x4..x7, one address",
        [] {
            std::string address = "http://provider.example/live/index.m3u8?x=1";
            for (std::size_t length = 4; length <= 7; ++length)
                for (std::size_t bits = 0; bits < (std::size_t { 1 } << length); ++bits) {
                    address += "&token=";
                    for (std::size_t i = length; i-- > 0;)
                        address += ((bits >> i) & 1) != 0 ? 'b' : 'a';
                }
            diagnostics::remember_address_secrets(address);
        } },
    { "1,000 a/b x4..x30, a playlist",
        [] {
            std::mt19937_64 random(77);
            for (std::size_t entry = 0; entry < 1000; ++entry) {
                std::string token(4 + random() % 27, 'a');
                for (char& c : token)
                    c = (random() & 1) != 0 ? 'a' : 'b';
                diagnostics::remember_address_secrets(
                    fmt::format("http://provider.example/movie/{}.mkv?token={}", entry, token));
            }
        } },
};

} // namespace
} // namespace vexa::bench

int main()
{
    using namespace vexa;
    fmt::print("masking texts, ms (best of {}; goal: 1 MiB within 50 ms, 100 ms for the last two sets, ratio "
               "within 5);\n",
        bench::ROUNDS);
    fmt::print("quiet: nothing told for a while; coming: a new secret told before each run\n");
    fmt::print("  {:<30} {:<7} {:<20} {:>9} {:>9} {:>6}\n", "known", "state", "text", "256 KiB", "1 MiB",
        "ratio");
    std::size_t told = 0;
    for (const auto& set : bench::SETS) {
        for (const bool coming : { false, true }) {
            diagnostics::forget_known_secrets_for_testing();
            set.learn();
            // Long enough for the matcher to settle into its quiet shape.
            if (!coming)
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            auto tell_one = [&] {
                if (coming)
                    diagnostics::remember_secret(fmt::format("newly-told-secret-{}", ++told));
            };
            for (const auto& text : bench::TEXTS) {
                auto time_of = [&](std::size_t bytes) {
                    const std::string body = text.make(bytes);
                    return bench::best_ms(
                        [&] {
                            const auto out = diagnostics::mask_known_secrets(body);
                            bench::keep(out);
                        },
                        tell_one);
                };
                const double quarter = time_of(256 * bench::KIB);
                const double whole = time_of(1024 * bench::KIB);
                fmt::print("  {:<30} {:<7} {:<20} {:9.1f} {:9.1f} {:6.2f}\n", set.name, coming ? "coming" : "quiet",
                    text.name, quarter, whole, whole / quarter);
                std::fflush(stdout);
            }
        }
    }
    diagnostics::forget_known_secrets_for_testing();
    return 0;
}
