// What the benches time by: the best of a few runs, and a barrier that keeps a result the body
// computes from being optimised away; and the typical log lines they mask.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace vexa::bench {

inline constexpr int ROUNDS = 5;

// The best of ROUNDS runs, or of fewer when they take more than a few seconds together. `before`
// runs ahead of each, untimed.
template <typename Body, typename Before>
double best_ms(Body&& body, Before&& before)
{
    double best = 1e300, spent = 0;
    for (int round = 0; round < ROUNDS && spent < 5'000; ++round) {
        before();
        const auto start = std::chrono::steady_clock::now();
        body();
        const double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        spent += ms;
    }
    return best;
}

template <typename Body>
double best_ms(Body&& body)
{
    return best_ms(body, [] {});
}

// Lines as the core logs them, some with an address and a credential in it.
inline constexpr std::array<std::string_view, 6> TYPICAL_LINES = {
    "mpv[1] [ffmpeg] http: HTTP error 404 Not Found",
    "player 1: loading http://provider.example:8080/live/alice/s3cret/12345.ts",
    "sync 3: 52625 entries, 1200 groups, done in 3.2 s",
    "guide import: 700 channels, 98000 programmes",
    "mpv[2] [cplayer] Opening http://cdn.example/hls/stream.m3u8?token=abcdef&exp=17000",
    "thumbs: fetched https://image.tmdb.org/t/p/w500/abc123.jpg (34 KiB)",
};

// The compiler must assume the value is read.
template <typename T>
void keep(const T& value)
{
    asm volatile("" : : "g"(&value) : "memory");
}

} // namespace vexa::bench
