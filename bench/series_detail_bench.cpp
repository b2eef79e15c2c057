// series_detail through the command table for series of 10,000, 100,000 and 1,000,000
// episodes: first with `refresh` from a loopback Xtream panel whose get_series_info answers
// them (the fetch, the read of the reply, the store and the answer), then from the library
// (the stored text read back and answered). The episodes are the smallest a panel sends
// ({"id":N}), twenty to a season, so that a million of them stay within the 16 MB cap of a
// detail reply. It prints each time with its microseconds per episode, which stay level when
// the work is linear, and the size of the answer.
//
//     vexa_series_detail_bench [largest episode count]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "fakes/command_library.h"
#include "fakes/fake_xtream_server.h"
#include "timing.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

constexpr std::size_t EPISODES_PER_SEASON = 20;

// {"info":{"name":"Long Runner"},"episodes":{"1":[{"id":0},...],"2":[...]}}
std::string series_info_body(std::size_t episodes)
{
    std::string body = R"({"info":{"name":"Long Runner"},"episodes":{)";
    for (std::size_t i = 0; i < episodes; ++i) {
        if (i % EPISODES_PER_SEASON == 0) {
            if (i > 0)
                body += "],";
            body += fmt::format("\"{}\":[", i / EPISODES_PER_SEASON + 1);
        } else {
            body += ',';
        }
        body += fmt::format("{{\"id\":{}}}", i);
    }
    body += episodes > 0 ? "]}}" : "}}";
    return body;
}

struct Timed {
    double ms = 0;
    std::size_t answer_bytes = 0;
    bool ok = false;
};

Timed time_detail(test::CommandLibrary& lib, bool refresh)
{
    const auto started = Clock::now();
    const test::RecordedAnswer answer = lib.call("series_detail", { { "id", 1 }, { "refresh", refresh } });
    Timed timed;
    timed.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    timed.answer_bytes = answer.json_text.size();
    timed.ok = answer.ok;
    return timed;
}

void print_row(std::string_view from, std::size_t episodes, const Timed& timed)
{
    std::printf("%-8s %10zu  %10.1f ms  %7.2f us/episode  answer %8.1f MB%s\n", std::string(from).c_str(),
        episodes, timed.ms, timed.ms * 1000.0 / static_cast<double>(episodes),
        static_cast<double>(timed.answer_bytes) / 1e6, timed.ok ? "" : "  (rejected)");
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t largest = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    std::printf("series_detail of one series (%zu episodes a season), best of up to %d runs\n",
        EPISODES_PER_SEASON, bench::ROUNDS);
    std::printf("%-8s %10s  %13s  %18s\n", "from", "episodes", "time", "per episode");
    for (const std::size_t episodes : { 10'000u, 100'000u, 1'000'000u }) {
        if (episodes > largest)
            break;
        test::FakeXtreamServer panel;
        const std::string body = series_info_body(episodes);
        panel.answer("get_series_info", test::FakeReply::json(body));
        test::CommandLibrary lib;
        const std::int64_t playlist = test::add_xtream_playlist(*lib.database().writer, panel);
        lib.exec(fmt::format(
            "INSERT INTO series (id, playlist_id, series_id, name) VALUES (1, {}, '7', 'Long Runner')",
            playlist));

        Timed fetched { 1e300 };
        Timed stored { 1e300 };
        double spent = 0;
        for (int round = 0; round < bench::ROUNDS && spent < 20'000; ++round) {
            const Timed from_panel = time_detail(lib, true);
            const Timed from_library = time_detail(lib, false);
            spent += from_panel.ms + from_library.ms;
            if (from_panel.ms < fetched.ms)
                fetched = from_panel;
            if (from_library.ms < stored.ms)
                stored = from_library;
        }
        std::printf("  (panel reply %.1f MB)\n", static_cast<double>(body.size()) / 1e6);
        print_row("panel", episodes, fetched);
        print_row("library", episodes, stored);
        std::fflush(stdout);
    }
    return 0;
}
