// The start-up cost of the core: `vexa-dev invoke` of a command that needs no player
// (playlists_list) run again and again against one data folder, beside player_info, which
// maps libmpv. Wall time per run, process start and exit included; prints the median and
// the 90th percentile of each. The first run (which makes the library) is not counted.
//
//     vexa_vexa_dev_invoke_bench
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fakes/vexa_dev_run.h"
#include "test_support.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 30;

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

void measure(const test::TempDir& scratch, const std::string& command)
{
    std::vector<double> times_ms;
    for (int run = 0; run <= RUNS; ++run) {
        const auto started = Clock::now();
        const auto done = test::run_vexa_dev(scratch, { "invoke", command, "{}" });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (done.exit_code != 0)
            fmt::print(stderr, "{} failed: {}\n", command, done.err);
        if (run > 0)
            times_ms.push_back(ms);
    }
    fmt::print("{:<16} median {:6.1f} ms, p90 {:6.1f} ms over {} runs\n", command, percentile(times_ms, 0.5),
        percentile(times_ms, 0.9), RUNS);
}

} // namespace

int main()
{
    test::ScopedXdg xdg;
    test::TempDir scratch;
    measure(scratch, "playlists_list");
    measure(scratch, "player_info");
    return 0;
}
