// The catch-up dialog in the real window: a channel whose guide holds the last two days plays
// in Live TV's preview, and the page opens its catch-up dialog again and again, first from Live
// TV and then from the Guide. Each round times, on the page's clock, the click on the Catch-up
// button to the first frame painted with the newest day's rows and its last row in view, the
// click on the other day's tab to its rows painted, and beside them the floor: the page's own
// `catchup_list` call through the same bridge, answered and parsed. Each opening is also split
// on the page's clock: the dialog in the document, its `catchup_list` sent and answered, its
// first rows, its list at the end, the first frames after the click and the page's longest
// busy stretch; what lies between the list at its end and the paint is the window drawing.
// A second floor is the window's own frame over the same screen: a plain shade over the
// whole window, like the dialog's backdrop, from its insertion to its paint. The call itself
// is split too: a call with a small answer through the same bridge (its round trip, also
// before any video plays) and the page's parse of the list's answer.
//
// The channel: one loopback HLS stream made with ffmpeg at start (640x360 H.264, 3 minutes),
// listed in an M3U playlist that vexa-dev imports into a fresh data folder with an XMLTV guide
// written at start (programmes of the given length, default 5 minutes, from two days ago to a
// few hours ahead). Each round's figures are printed, and flushed, as they come. Needs an X
// display:
//
//     xvfb-run -a -s "-screen 0 1600x1000x24" build/vexa_catchup_dialog_bench [rounds] [minutes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_runner.h"
#include "fakes/fake_http_server.h"
#include "fakes/vexa_dev_run.h"
#include "test_support.h"

namespace {

using namespace vexa;
using Json = nlohmann::json;

constexpr int STREAM_SECONDS = 180;
constexpr int SEGMENT_SECONDS = 2;

std::string load_average()
{
    const auto text = test::read_file("/proc/loadavg");
    const auto fields = text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
    return fields.empty() ? "unknown" : fields;
}

// XMLTV time: "YYYYmmddHHMMSS +0000".
std::string xmltv_time(std::int64_t unix_ms)
{
    const std::time_t seconds = unix_ms / 1000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
    return text;
}

// Programmes of `minutes` each on channel "cu.bench", from two days back to six hours ahead.
std::string guide(int minutes)
{
    const std::int64_t step = std::int64_t { minutes } * 60'000;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
                      "<channel id=\"cu.bench\"><display-name>Catch-up</display-name></channel>\n";
    int n = 0;
    for (std::int64_t at = (now - 2 * 86'400'000) / step * step; at < now + 6 * 3'600'000; at += step, ++n) {
        xml += fmt::format("<programme start=\"{}\" stop=\"{}\" channel=\"cu.bench\"><title>Programme {}, a "
                           "title long enough to be cut in the row</title><desc>What happens in programme "
                           "{}.</desc></programme>\n",
            xmltv_time(at), xmltv_time(at + step), n, n);
    }
    return xml + "</tv>\n";
}

bool make_stream(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const auto command = fmt::format(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x305090:size=640x360:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t {} -c:v libx264 -preset ultrafast -g 50 "
        "-c:a aac -b:a 64k -f hls -hls_time {} -hls_list_size 0 -hls_playlist_type vod "
        "-hls_segment_filename '{}/seg%d.ts' '{}/index.m3u8'",
        STREAM_SECONDS, SEGMENT_SECONDS, folder.string(), folder.string());
    return std::system(command.c_str()) == 0;
}

void serve_stream(test::FakeHttpServer& server, const std::filesystem::path& folder)
{
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        const auto name = file.path().filename().string();
        server.route("/cu/" + name,
            test::FakeReply { .body = test::read_file(file.path()),
                .content_type = name.ends_with(".ts") ? "video/mp2t" : "application/vnd.apple.mpegurl" });
    }
}

std::optional<std::int64_t> import_library(const test::TempDir& work, const std::string& stream, int minutes)
{
    const auto m3u = work.path() / "catchup.m3u";
    test::write_file(m3u,
        "#EXTM3U\n#EXTINF:-1 tvg-id=\"cu.bench\" catchup=\"default\" catchup-days=\"7\" "
        "group-title=\"News\",Catch-up One\n"
            + stream + "\n");
    const auto xml = work.path() / "guide.xml";
    test::write_file(xml, guide(minutes));
    const Json path = test::invoke_ok(work, "playlist_import_file", { { "path", m3u.string() } });
    const Json id = test::invoke_ok(work, "playlist_add",
        { { "playlist", { { "name", "Catch-up" }, { "type", "M3U" }, { "url", path } } } });
    if (!id.is_number_integer())
        return std::nullopt;
    const std::int64_t playlist = id.get<std::int64_t>();
    if (test::invoke_ok(work, "sync_start", { { "playlistId", playlist } }) != true)
        return std::nullopt;
    const Json source = test::invoke_ok(work, "epg_source_add",
        { { "playlistId", playlist }, { "name", "Two days" }, { "url", xml.string() } });
    (void)test::invoke_ok(work, "epg_import", { { "playlistId", playlist } });
    const Json coverage = test::invoke_ok(work, "epg_coverage", { { "playlistId", playlist } });
    if (coverage.value("withGuide", 0) != 1) {
        std::fprintf(
            stderr, "the guide did not load: %s %s\n", source.dump().c_str(), coverage.dump().c_str());
        return std::nullopt;
    }
    return playlist;
}

// The page's side. Each round: the floor (catchup_list through the bridge), the dialog from
// the click to its newest day painted, the other day's tab to its rows painted; then back
// closes it. "round SCREEN N {...}" per round.
constexpr std::string_view SCRIPT = R"js(
await pageReady;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (check, ms = 120000) => {
    for (let waited = 0; waited < ms; waited += 50) {
        if (check()) return true;
        await sleep(50);
    }
    return false;
};
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
await until(() => window.__vexa_page?.app?.ready && window.__vexa_page?.player?.ready);
const { player } = window.__vexa_page;

// The list's scrolling box, scrolled to its end: the newest programme of the day is in view.
const listAtEnd = () => {
    const rows = document.querySelectorAll('.catchup-dialog .entry');
    const box = document.querySelector('.catchup-dialog .viewport') ?? document.querySelector('.catchup-dialog .entries');
    return rows.length > 0 && !!box && box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
};
const paintedWhen = (act, check) =>
    new Promise((resolve) => {
        const start = performance.now();
        act();
        const poll = () => (check() ? requestAnimationFrame(() => resolve(performance.now() - start)) : requestAnimationFrame(poll));
        requestAnimationFrame(poll);
    });

// Where the dialog's time goes, each on the page's clock from the click: the dialog's box in
// the document, `catchup_list` sent and answered (the page's own call, seen at the bridge),
// the first rows in the document, the list at its end, and the frames drawn meanwhile.
const marks = {};
let clickAt = 0;
const mark = (name) => {
    if (clickAt > 0 && !(name in marks)) marks[name] = performance.now() - clickAt;
};
let listCall = -1;
const ipc = window.webkit.messageHandlers.ipc;
const post = ipc.postMessage.bind(ipc);
ipc.postMessage = (message) => {
    if (message?.cmd === 'catchup_list' && message.id < 1000000000) {
        listCall = message.id;
        mark('sent');
    }
    return post(message);
};
__answer_first();
const answer = window.__vexa_ipc_answer;
window.__vexa_ipc_answer = (id, ok, value) => {
    if (id === listCall) mark('answered');
    answer(id, ok, value);
};
new MutationObserver(() => {
    if (document.querySelector('.catchup-dialog')) mark('dialog');
    if (document.querySelector('.catchup-dialog .entry')) mark('rows');
    if (listAtEnd()) mark('atEnd');
}).observe(document.body, { childList: true, subtree: true });
const countFrames = () => {
    let frames = 0;
    let stop = false;
    const step = () => {
        if (stop) return;
        ++frames;
        if (frames <= 3) mark('frame' + frames);
        requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
    return () => ((stop = true), frames);
};
// The page's frame interval at rest, over half a second.
const frameInterval = async () => {
    const end = countFrames();
    await sleep(500);
    return 500 / Math.max(1, end());
};
// The longest time the page's thread was busy (a task that kept a zero timer from running):
// tells its own work from waits for the window to draw.
const busyWatch = () => {
    let last = performance.now();
    let longest = 0;
    let endsAt = 0;
    let stop = false;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
        const now = performance.now();
        if (now - last > longest) {
            longest = now - last;
            endsAt = now - clickAt;
        }
        last = now;
        if (!stop) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    return () => {
        stop = true;
        return { busy: longest, busyEnds: endsAt };
    };
};
const timedOpen = async (act) => {
    for (const key of Object.keys(marks)) delete marks[key];
    const frames = countFrames();
    clickAt = performance.now();
    const busy = busyWatch();
    const open = await paintedWhen(act, listAtEnd);
    Object.assign(marks, busy());
    clickAt = 0;
    return { open, frames: frames(), split: { ...marks } };
};

async function rounds(screen, count) {
    for (let round = 0; round < count; ++round) {
        await sleep(700);
        const started = performance.now();
        const listed = await invoke('catchup_list', { channelId: CHANNEL });
        const floor = performance.now() - started;
        if (!listed.ok) {
            await log('failed ' + JSON.stringify(listed.value));
            return false;
        }
        // What of the call is the bridge's round trip: a call with a small answer, and the
        // parse of the list's answer on its own.
        const smallAt = performance.now();
        await invoke('playlists_list', {});
        const small = performance.now() - smallAt;
        const text = JSON.stringify(listed.value);
        const parseAt = performance.now();
        JSON.parse(text);
        const parsed = performance.now() - parseAt;
        const rest = await frameInterval();
        // The window's own cost of a frame over this screen: a plain shade over the whole
        // window, like the dialog's backdrop, appears and is painted.
        const shade = document.createElement('div');
        shade.style.cssText = 'position: fixed; inset: 0; z-index: 100; background: #0009';
        const shaded = await paintedWhen(() => document.body.appendChild(shade), () => true);
        shade.remove();
        await frame();
        await frame();
        await frame();
        const { open, frames, split } = await timedOpen(() => document.querySelector('.open-catchup').click());
        const tabs = document.querySelectorAll('.catchup-dialog .days button');
        const other = tabs[1] ?? tabs[0];
        await sleep(300);
        const day = await paintedWhen(() => other.click(), () => other.classList.contains('active') && listAtEnd());
        await sleep(300);
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        await until(() => !document.querySelector('.catchup-dialog'));
        await log(`round ${screen} ${round} ` + JSON.stringify({ open, day, floor, small, parsed, shaded, entries: listed.value.length, rest, frames, split }));
    }
    return true;
}

// The same small call's round trip before any video plays.
{
    const times = [];
    for (let i = 0; i < 7; ++i) {
        const at = performance.now();
        await invoke('playlists_list', {});
        times.push(Math.round(performance.now() - at));
        await sleep(100);
    }
    await log('idle ' + JSON.stringify({ small: times }));
}
document.querySelector('a[href="/live"]').click();
await until(() => document.querySelector('.channels .vrow[data-focusable]'));
document.querySelector('.channels .vrow[data-focusable]').click();
await until(() => player.view === 'inline' && player.timePos > 1 && document.querySelector('.side .open-catchup'));
await log('previewing');
if (await rounds('live', ROUNDS)) {
    document.querySelector('a[href="/guide"]').click();
    await until(() => document.querySelector('.guide .block:not(.placeholder)') && document.querySelector('.guide .hero .open-catchup'));
    await rounds('guide', ROUNDS);
}
await log('done');
)js";

// The page's steps that the script marks, in order (see timedOpen).
constexpr const char* SPLIT_MARKS[]
    = { "dialog", "sent", "frame1", "answered", "rows", "atEnd", "frame2", "frame3", "busy", "busyEnds" };

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display: run under xvfb-run\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int minutes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fmt::print("load average at start: {}\n", load_average());

    test::ScopedXdg xdg;
    test::TempDir work;
    if (!make_stream(work.path() / "cu")) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    test::FakeHttpServer server;
    serve_stream(server, work.path() / "cu");
    const auto playlist = import_library(work, server.url("/cu/index.m3u8"), minutes);
    if (!playlist)
        return 1;
    const Json channels
        = test::invoke_ok(work, "channels_query", { { "query", { { "playlistId", *playlist } } } });
    const auto channel = channels.at(0).at("id").get<std::int64_t>();

    const auto script = fmt::format("const CHANNEL = {};\nconst ROUNDS = {};\n{}", channel, rounds, SCRIPT);
    test::AppRun app(work, script);
    if (!app.wait_for("test: previewing", std::chrono::seconds(180))) {
        std::fprintf(stderr, "the channel did not play in the preview:\n%s\n", app.log().c_str());
        return 1;
    }
    fmt::print(
        "catch-up dialog of a channel with {}-minute programmes over two days, milliseconds\n", minutes);
    struct Figures {
        std::vector<double> open, day, floor, ratio, shaded, small;
        std::map<std::string, std::vector<double>> split;
    };
    Figures live, guide_screen;
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + 30 * 2 * rounds);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = app.lines_with("test: round ");
        for (; seen < lines.size(); ++seen) {
            const auto& line = lines[seen];
            const auto at = line.find("test: round ") + 12;
            const auto screen = line.substr(at, line.find(' ', at) - at);
            const Json figures = Json::parse(line.substr(line.find('{')), nullptr, false);
            if (figures.is_discarded())
                continue;
            auto& into = screen == "live" ? live : guide_screen;
            const double open = figures.value("open", -1.0), floor = figures.value("floor", -1.0);
            into.open.push_back(open);
            into.day.push_back(figures.value("day", -1.0));
            into.floor.push_back(floor);
            into.ratio.push_back(open / floor);
            fmt::print("{:>5} round {:>2}: dialog {:>5.0f}, other day {:>5.0f}, catchup_list {:>4.0f} ({} "
                       "entries)\n",
                screen, into.open.size(), open, figures.value("day", -1.0), floor,
                figures.value("entries", 0));
            // The split, from the click: where the time between the click and the paint goes.
            const Json split = figures.value("split", Json::object());
            std::string parts;
            for (const auto* name : SPLIT_MARKS) {
                const double at = split.value(name, -1.0);
                parts += fmt::format(" {} {:.0f},", name, at);
                into.split[name].push_back(at);
            }
            into.shaded.push_back(figures.value("shaded", -1.0));
            into.small.push_back(figures.value("small", -1.0));
            fmt::print("        a call with a small answer {:.0f}, JSON.parse of the list's answer {:.1f}\n",
                into.small.back(), figures.value("parsed", -1.0));
            fmt::print(
                "        from the click:{} painted {:.0f}; {} frames drawn meanwhile, {:.0f} ms a frame at "
                "rest, {:.0f} ms for a plain shade over the window\n",
                parts, open, figures.value("frames", 0), figures.value("rest", -1.0), into.shaded.back());
        }
        if (app.log().find("test: done") != std::string::npos
            || app.log().find("test: failed") != std::string::npos
            || app.log().find("script failed") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const auto& line : app.lines_with("test: idle ")) {
        const Json idle = Json::parse(line.substr(line.find('{')), nullptr, false);
        if (!idle.is_discarded())
            fmt::print("a call with a small answer before any video plays: {} ms\n",
                idle.value("small", Json::array()).dump());
    }
    for (const auto* failure : { "test: failed", "script failed" })
        for (const auto& line : app.lines_with(failure))
            std::fprintf(stderr, "%s\n", line.c_str());
    app.terminate();
    (void)app.wait_exit();
    for (const auto& [name, figures] : { std::pair { "Live TV", &live }, { "Guide", &guide_screen } }) {
        if (figures->open.empty())
            continue;
        fmt::print("{}: medians of {} rounds: dialog {:.0f}, other day {:.0f}, catchup_list {:.0f}; dialog ÷ "
                   "catchup_list {:.2f}x (median of the rounds' ratios)\n",
            name, figures->open.size(), median(figures->open), median(figures->day), median(figures->floor),
            median(figures->ratio));
        std::string parts;
        for (const auto* name : SPLIT_MARKS)
            parts += fmt::format(" {} {:.0f},", name, median(figures->split[name]));
        fmt::print(
            "{}: medians from the click:{} painted {:.0f}; a plain shade painted in {:.0f}; a call with a "
            "small answer {:.0f}\n",
            name, parts, median(figures->open), median(figures->shaded), median(figures->small));
    }
    fmt::print("load average at end: {}\n", load_average());
    return live.open.size() == static_cast<std::size_t>(rounds) ? 0 : 1;
}
