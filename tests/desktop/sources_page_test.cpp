// Alternative sources in the real window under Xvfb, with two ordinary M3U playlists on a
// loopback server that name the same channels alike (no country, no guide id): a channel
// whose stream keeps failing is reconnected once by the player, then moves to the copy in the
// other playlist with its badge; the Sources menu opens from its button and from B and lists
// the copy as the same channel; with automatic switching off, the error screen offers the
// copy, which plays when chosen.
#include <algorithm>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_runner.h"
#include "fakes/fake_http_server.h"
#include "page_phases.h"
#include "screen_probe.h"
#include "test_support.h"

namespace vexa::test {
namespace {

// Runs in the page and needs ORIGIN, which the test writes in front of it. Each log line pairs a
// key with JSON that the test reads back after the run, and each phase holds the script until its
// screenshot is taken, so the test must ask for the phases in this order. follow() puts an
// accessor on the object itself that shadows the prototype's, so a value is noted as it is set.
// note() drops a repeat of the last entry: the 10 ms watcher leaves one "playing Spare", and two
// reconnects in a row would also show as one.
constexpr std::string_view SCRIPT = R"js(
await pageReady;
// A playlist's first load ends on its welcome, which waits for the user's choice: the test
// chooses to start watching, as a user would.
const closeWelcome = async () => {
    const start = () => [...document.querySelectorAll('.backdrop [role=dialog] footer button.primary')]
        .find((button) => button.textContent.trim() === 'Start watching');
    if (await until(() => start() !== undefined, 120000)) start().click();
    await until(() => document.querySelector('.backdrop [role=dialog]') === null, 120000);
};
const page = () => window.__vexa_page;
await until(() => page()?.player?.ready, 120000);
const { player, failover, settings, app } = page();
// The controls stay up for the whole test: the script shows them and clicks on them, and on a
// loaded machine the default fade can come between the two. Set once the start has read the
// stored settings, which would otherwise replace it.
await until(() => app.ready, 120000);
await settings.updateSettings({ controlsHideSeconds: 600 });

const addPlaylist = async (name, url) => {
    const playlistId = (await invoke('playlist_add', { playlist: { name, type: 'M3U', url } })).value;
    // A load already running (the demo playlist's at start) refuses another until it ends.
    for (let i = 0; i < 1200 && (await invoke('sync_start', { playlistId })).value !== true; i++) await sleep(50);
    for (let i = 0; i < 1200; i++) {
        const count = (await invoke('channels_count', { playlistId, group: null })).value;
        if (count > 0) break;
        await sleep(50);
    }
    return playlistId;
};
const home = await addPlaylist('Home', ORIGIN + '/home.m3u');
await addPlaylist('Spare', ORIGIN + '/spare.m3u');
await app.refreshPlaylists();
await closeWelcome();
const channels = (await invoke('channels_query', { query: { playlistId: home } })).value;
const named = (name) => channels.find((channel) => channel.name === name);
const texts = (selector) => [...document.querySelectorAll(selector)].map((node) => node.textContent.replace(/\s+/g, ' ').trim());
const key = (name) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));

// What happens to a failing channel, in order: the player's own reconnect comes first. The
// reconnect and the failover's phases are seen as they are set, however briefly they last
// and however late a loaded machine runs a timer.
const trace = [];
const note = (what) => { if (trace.at(-1) !== what) trace.push(what); };
const follow = (object, name, seen) => {
    const own = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(object), name);
    Object.defineProperty(object, name, {
        configurable: true,
        get() { return own.get.call(this); },
        set(value) { own.set.call(this, value); seen(value); },
    });
};
follow(player, 'reconnecting', (on) => on && note('reconnect'));
follow(failover, 'failover', (now) => now && note(now.phase));
const watcher = setInterval(() => {
    if (failover.active && player.fileLoaded) note('playing ' + failover.active.playlistName);
}, 10);
await player.playChannel(named('News One'));
await until(() => failover.active !== null && player.fileLoaded && player.timePos > 0.5);
clearInterval(watcher);
player.controlsVisible = true;
await until(() => document.querySelector('.badge.from') !== null);
await log('failover ' + JSON.stringify({ trace, badge: texts('.badge.from'), tip: document.querySelector('.badge.from')?.title ?? null }));

// The menu from its button, then B closes it and opens it again.
document.querySelector('[data-tip="Sources (B)"]').click();
await until(() => document.querySelectorAll('.menu .source').length >= 2 && !failover.loading);
const menu = () => ({
    title: texts('.menu header strong'),
    groups: texts('.menu .group'),
    rows: texts('.menu .source .name'),
    details: texts('.menu .source small'),
    tips: [...document.querySelectorAll('.menu .source')].map((node) => node.title),
    on: texts('.menu .source.on .name'),
});
await log('menu ' + JSON.stringify(menu()));
player.controlsVisible = true;
// The screen is read once the menu has opened and the controls have come up.
await animationsEnded(document.querySelector('.player-overlay'));
await phase('menu');
key('b');
const closed = await until(() => document.querySelector('.menu') === null);
key('B');
await until(() => document.querySelector('.menu .source') !== null);
await log('keys ' + JSON.stringify({ closed, reopened: menu().title }));
key('b');
await until(() => document.querySelector('.menu') === null);

// Without automatic switching the error screen offers the copy.
await settings.updateSettings({ backupAuto: false });
await player.playChannel(named('Cinema One'));
// The copies are listed from one answer, so the list is whole once the failover has it.
await until(() => document.querySelector('.error-box .suggestion') !== null && !failover.loading, 120000);
await animationsEnded(document.querySelector('.player-overlay'));
await log('error ' + JSON.stringify({ title: texts('.available-title'), rows: texts('.error-box .suggestion') }));
await phase('error');
document.querySelector('.error-box .suggestion').click();
await until(() => failover.active !== null && player.fileLoaded && player.timePos > 0.5);
await log('chosen ' + JSON.stringify({ url: player.loadedUrl.replace(ORIGIN, ''), error: document.querySelector('.error-box') !== null }));
await log('done');
)js";

// The page acts and the test judges: the script logs what it saw, the two screenshots are taken
// while it waits in a phase, and the log and the server's requests are compared only after the
// application has exited. News One covers the automatic switch, Cinema One the choice made by
// hand.
TEST(SourcesPage, SwitchesToAnotherPlaylistAndOffersItsCopies)
{
    // Declared before the application and so destroyed after it, like the work folder and the
    // server: what the running program uses outlives it.
    ScopedXdg xdg;
    TempDir work;
    // The two copies differ in colour and path. Blue is looked for in the menu's screenshot, while
    // green is recognised by its address in the log and the requests. A clip of 60 seconds leaves
    // room for the menu steps while the stream still plays.
    const auto blue = read_file(make_clip(work.path(), "blue.mkv", "blue", 60));
    const auto green = read_file(make_clip(work.path(), "green.mkv", "green", 60));
    FakeHttpServer server;
    // Both playlists come from this one template, so names and groups are identical and only the
    // addresses differ. With "/blue.mkv" as news, News One is followed by the server's full
    // address of that path. A difference in the names here would take away what the copies are
    // matched by.
    auto m3u = [&](std::string_view news, std::string_view cinema) {
        return fmt::format("#EXTM3U\n#EXTINF:-1 group-title=\"News\",News One\n{}\n"
                           "#EXTINF:-1 group-title=\"Films\",Cinema One\n{}\n",
            server.url(news), server.url(cinema));
    };
    // Home holds only the two /broken addresses, for which no route is set up here, and Spare only
    // the working clips. A channel that plays has therefore come from Spare.
    server.route("/home.m3u", FakeReply::text(m3u("/broken/news.ts", "/broken/cinema.ts")));
    server.route("/spare.m3u", FakeReply::text(m3u("/blue.mkv", "/green.mkv")));
    // The body is copied into the reply, so a route does not depend on the string it was made
    // from.
    auto clip = [](const std::string& body) {
        FakeReply reply;
        reply.body = body;
        reply.content_type = "video/x-matroska";
        return reply;
    };
    server.route("/blue.mkv", clip(blue));
    server.route("/green.mkv", clip(green));

    // dump() turns the origin into a quoted and escaped JavaScript string, and the line has to
    // stand first because the script uses ORIGIN as a constant, as in ORIGIN + '/home.m3u'.
    std::string script
        = "const ORIGIN = " + nlohmann::json(server.origin()).dump() + ";\n" + std::string(SCRIPT);
    // Started only now that the four routes are in place, since the script adds the playlists
    // without waiting for the test.
    AppRun app(work, script);

    // Looks up what the script logged under a key: "menu" gives the object logged as "menu {...}".
    // The keys are those of the script's log calls and have to change together with them.
    auto value_of = [&](const std::string& key) { return logged_value(app, key); };
    // The phase's name serves for the picture as well. The predicate tells when the awaited
    // content is on the screen, as the page can reach a state before its pixels are drawn.
    auto shoot = [&](const std::string& name, const std::function<bool(const Screen&)>& painted) {
        return shoot_phase(app, work, name, name, std::chrono::seconds(240), painted);
    };
    const Pixel blue_pixel { 0, 0, 254 };
    // The copy plays on the left; the menu's dark panel stands over the picture's lower right.
    auto menu_painted = [&](const Screen& s) { return near(s.at(300, 380), blue_pixel) && s.at(1000, 560)[2] < 80; };
    // The menu comes first because the script stays in phase('menu') until this screenshot is
    // done; asking for "error" first would wait for a phase that cannot come.
    const Screen menu = shoot("menu", menu_painted);
    // Takes the screen as it is: what the error screen offers is checked through the texts the
    // script logged, not through pixels.
    const Screen error = shoot("error", [&](const Screen&) { return true; });
    // The last log line. Without it some keys may be absent, so the test stops here instead of
    // comparing half a run.
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(240))) << app.log();
    app.terminate();
    auto status = app.wait_exit();
    // Asserted because the next line dereferences the optional.
    ASSERT_TRUE(status.has_value()) << app.log();
    EXPECT_EQ(*status, 0) << app.log();

    // The broken stream was asked for twice (the load and the player's reconnect) before the
    // copy in the other playlist.
    auto requests = server.requests();
    // If the copy was never requested this is end(), and the count below then runs over the whole
    // list.
    auto first_copy
        = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/blue.mkv"; });
    // Counts only what came before the copy, so a later request for the broken stream cannot make
    // up for a missing reconnect.
    auto broken_before
        = std::count_if(requests.begin(), first_copy, [](auto& r) { return r.path == "/broken/news.ts"; });
    // A lower bound, so extra requests for the same stream do not fail the test. This also backs
    // the trace, which cannot tell one reconnect from two in a row.
    EXPECT_GE(broken_before, 2);
    auto failover = value_of("failover");
    // Compares the whole sequence, so a phase that is missing, added or out of order fails. The
    // braces build a JSON array, and the parentheses around them keep their commas from splitting
    // the macro's arguments.
    EXPECT_EQ(failover["trace"], (nlohmann::json { "reconnect", "searching", "switching", "playing Spare" }))
        << failover.dump();
    EXPECT_EQ(failover["badge"], (nlohmann::json { "From Spare" }));
    // A plain string, not an array: the script logs the title of the one badge, or null if there
    // is none.
    EXPECT_EQ(failover["tip"], "News One");

    auto opened = value_of("menu");
    EXPECT_EQ(opened["title"], (nlohmann::json { "Sources" })) << opened.dump();
    EXPECT_EQ(opened["groups"], (nlohmann::json { "Spare" })) << opened.dump();
    // The first row is the stream of the channel's own playlist, the second the copy. Details and
    // tips below follow the same order, so "Home" and the empty tooltip belong to "This stream".
    EXPECT_EQ(opened["rows"], (nlohmann::json { "This stream", "News One" })) << opened.dump();
    // The mark is on the copy because the failover had already moved there when the menu was
    // opened.
    EXPECT_EQ(opened["on"], (nlohmann::json { "News One" })) << opened.dump();
    // The copy is the same channel: its group alone beneath it, its bare name as the tooltip.
    EXPECT_EQ(opened["details"], (nlohmann::json { "Home", "News" })) << opened.dump();
    EXPECT_EQ(opened["tips"], (nlohmann::json { "", "News One" })) << opened.dump();
    // Asks the same of the returned picture, so a menu that was never painted fails here even
    // though the log is right.
    EXPECT_TRUE(menu_painted(menu));
    auto keys = value_of("keys");
    // The menu is closed with "b" and reopened with "B", so both cases of the key are covered.
    EXPECT_EQ(keys["closed"], true) << keys.dump();
    EXPECT_EQ(keys["reopened"], (nlohmann::json { "Sources" })) << keys.dump();

    auto offered = value_of("error");
    EXPECT_EQ(offered["title"], (nlohmann::json { "Also available in" })) << offered.dump();
    // One string, because texts() joins the playlist's name and the channel's and folds the white
    // space between them. The array has one entry: no other copy is offered.
    EXPECT_EQ(offered["rows"], (nlohmann::json { "Spare Cinema One" })) << offered.dump();
    // Shows that the chosen copy was really fetched, beside the address the player reports.
    EXPECT_TRUE(server.requests_for("/green.mkv").size() >= 1);
    auto chosen = value_of("chosen");
    // The script cuts ORIGIN from the loaded address, so the server's changing origin does not
    // matter here.
    EXPECT_EQ(chosen["url"], "/green.mkv") << chosen.dump();
    EXPECT_EQ(chosen["error"], false) << chosen.dump();
    EXPECT_FALSE(error.rgb.empty());
}

} // namespace
} // namespace vexa::test
