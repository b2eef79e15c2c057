// The page's first paint after start, and its first screen's content painted, beside a bare
// GTK + WebKitGTK window of the same size started the same way in the same run (whose only
// content is its first paint). Each round starts both programs in turn, and each time is from
// just before the process is spawned to the paint (the page's own Unix-ms clock, so the two
// are measured alike). The player's content is its first screen (Home, over the demo
// playlist) with its rows or its empty notice in place. The player starts on one data folder
// that the warm-up start filled, as every start after the first does. The page's own share is
// printed beside: both paints counted from the page's navigation. Needs an X display:
//
//     xvfb-run -a -s "-screen 0 1600x1000x24" build/vexa_first_paint_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/app_runner.h"
#include "test_support.h"

namespace {

using namespace vexa;

double unix_ms_now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The first number after `marker` in `text`, or a negative value.
double number_after(const std::string& text, std::string_view marker)
{
    const auto at = text.find(marker);
    if (at == std::string::npos)
        return -1;
    return std::strtod(text.c_str() + at + marker.size(), nullptr);
}

struct BarePaint {
    double first = -1;
    // The same from the page's navigation: the rest is the process's and the web view's start.
    double page_first = -1;
};

// One start of the bare window: milliseconds from spawn to its first paint.
BarePaint bare_window_paint(const test::TempDir& work)
{
    const auto out = work.path() / "bare.out";
    const std::string program = std::string(VEXA_BINARY_DIR) + "/vexa_bare_webview";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = { const_cast<char*>(program.c_str()), nullptr };
    const double started = unix_ms_now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        return {};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string text = test::read_file(out);
    const double painted = number_after(text, "paint "), origin = number_after(text, "origin ");
    if (painted < 0)
        return {};
    return { painted - started, origin < 0 ? -1 : painted - origin };
}

struct PlayerPaint {
    double first = -1;
    double content = -1;
    // The same two from the page's own start (its navigation), without the process's start
    // and the web view's: the page's own work alone.
    double page_first = -1;
    double page_content = -1;
};

// One start of the player: milliseconds from spawn to first paint and to the content.
PlayerPaint player_paint(const test::TempDir& work)
{
    const double started = unix_ms_now();
    test::AppRun app(work, R"js(
        const entry = () => performance.getEntriesByName('first-contentful-paint')[0];
        const at = await new Promise((resolve) => {
            if (entry()) return resolve(performance.timeOrigin + entry().startTime);
            new PerformanceObserver((list) => {
                const found = list.getEntriesByName('first-contentful-paint')[0];
                if (found) resolve(performance.timeOrigin + found.startTime);
            }).observe({ type: 'paint', buffered: true });
        });
        await log('first paint ' + at);
        await log('page first paint ' + (at - performance.timeOrigin));
        // The first frame drawn once the first screen shows its rows (or says it has none).
        const content = await new Promise((resolve) => {
            const poll = () => {
                if (document.querySelector('.home .scroll > *'))
                    requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
                else requestAnimationFrame(poll);
            };
            poll();
        });
        await log('page content paint ' + (content - performance.timeOrigin));
        await log('content paint ' + content);
    )js");
    PlayerPaint result;
    if (app.wait_for("test: content paint ", std::chrono::seconds(60))) {
        result.first = number_after(app.log(), "test: first paint ") - started;
        result.content = number_after(app.log(), "test: content paint ") - started;
        result.page_first = number_after(app.log(), "test: page first paint ");
        result.page_content = number_after(app.log(), "test: page content paint ");
    }
    app.terminate();
    (void)app.wait_exit();
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display: run under xvfb-run\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The environment the player's runs get, for the bare window too.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    test::TempDir work;
    test::ScopedXdg xdg;
    // One start of each first, so that both find the shared libraries in the page cache (and
    // the player its data folder made).
    (void)bare_window_paint(work);
    (void)player_paint(work);
    std::vector<double> bare, bare_page, first, content, page_first, page_content, bare_start, player_start;
    for (int round = 0; round < rounds; ++round) {
        const BarePaint bare_paint = bare_window_paint(work);
        bare.push_back(bare_paint.first);
        bare_page.push_back(bare_paint.page_first);
        const PlayerPaint player = player_paint(work);
        first.push_back(player.first);
        content.push_back(player.content);
        page_first.push_back(player.page_first);
        page_content.push_back(player.page_content);
        // Spawn to the page's navigation: each program's own start.
        bare_start.push_back(bare_paint.page_first < 0 ? -1 : bare_paint.first - bare_paint.page_first);
        player_start.push_back(player.page_first < 0 ? -1 : player.first - player.page_first);
        fmt::print("round {}: bare window {:.0f} ms, player first paint {:.0f} ms, content {:.0f} ms; "
                   "from the page's start {:.0f} ms (bare {:.0f} ms) and {:.0f} ms\n",
            round + 1, bare.back(), player.first, player.content, player.page_first, bare_page.back(),
            player.page_content);
        std::fflush(stdout);
    }
    const double bare_ms = median(bare), first_ms = median(first), content_ms = median(content);
    fmt::print("median of {}: bare GTK + WebKitGTK window {:.0f} ms; player first paint {:.0f} ms, content "
               "{:.0f} ms\n",
        rounds, bare_ms, first_ms, content_ms);
    fmt::print("ratio: first paint {:.2f}x the bare window, content {:.2f}x\n", first_ms / bare_ms,
        content_ms / bare_ms);
    // Each round's own ratio first: the machine's load moves both programs of a round alike.
    std::vector<double> first_ratios, content_ratios;
    for (std::size_t i = 0; i < bare.size(); ++i) {
        if (bare[i] <= 0 || first[i] <= 0 || content[i] <= 0)
            continue;
        first_ratios.push_back(first[i] / bare[i]);
        content_ratios.push_back(content[i] / bare[i]);
    }
    fmt::print("median of the rounds' ratios: first paint {:.2f}x, content {:.2f}x\n", median(first_ratios),
        median(content_ratios));
    fmt::print(
        "from the page's start: first paint {:.0f} ms (bare window {:.0f} ms), content {:.0f} ms (medians)\n",
        median(page_first), median(bare_page), median(page_content));
    fmt::print("spawn to the page's start: player {:.0f} ms, bare window {:.0f} ms (medians)\n",
        median(player_start), median(bare_start));
    return 0;
}
