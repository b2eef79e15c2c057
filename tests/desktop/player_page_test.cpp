// The page's player in the real window under Xvfb: a clip plays full window under the
// controls, steps down to the corner mini player whose video shows through a hole in an
// otherwise opaque page, stays behind an opaque dialog, opens as picture-in-picture and comes
// back; then four multi-view tiles play, the sound follows the active tile, layouts recreate
// their players and a tile that cannot play turns opaque. One application run for all.
#include <array>
#include <cstdlib>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_runner.h"
#include "page_phases.h"
#include "screen_probe.h"
#include "test_support.h"

namespace vexa::test {
namespace {

// Red under the dimming of controls that the pointer may have brought up.
bool reddish(Pixel pixel)
{
    return pixel[0] > 120 && pixel[1] < 50 && pixel[2] < 50;
}

std::string text(Pixel pixel)
{
    return fmt::format("({}, {}, {})", pixel[0], pixel[1], pixel[2]);
}

// The script waits for each state on the page itself, logs what it saw as "test: key value"
// lines and marks the moments to take a screenshot with phase(NAME).
constexpr std::string_view SCRIPT = R"js(
await pageReady;
const page = () => window.__vexa_page;
await until(() => page()?.player?.ready, 120000);
const { player, play, holes, multi } = page();
// The controls stay up for the whole test: the script shows them and clicks on them, and on a
// loaded machine the default fade can come between the two. Set once the start has read the
// stored settings, which would otherwise replace it.
await until(() => page().app.ready, 120000);
await page().settings.updateSettings({ controlsHideSeconds: 600 });
await log('ready ' + player.ready);
// A green player laid under a place where the page must be opaque: it shows only if the
// page is see-through there.
const probe = async (bounds) => {
    const id = (await invoke('player_create', { bounds })).value;
    await invoke('player_set_bounds', { id, bounds, exact: true });
    await invoke('player_load', { id, url: CLIPS.green });
    for (let i = 0; i < 300; i++) {
        const time = (await invoke('player_get_property', { id, name: 'time-pos' })).value;
        if (typeof time === 'number' && time > 0.3) break;
        await sleep(50);
    }
    return id;
};

// Full window with the controls.
await play({ url: CLIPS.red, title: 'Red clip' });
await until(() => player.timePos > 0.5);
player.controlsVisible = true;
await until(() => document.querySelector('.player-overlay .bar.bottom') !== null);
await log('full ' + JSON.stringify({ view: player.view, bars: document.querySelectorAll('.player-overlay .bar').length }));
await phase('full');

// Back steps down to the mini player in its corner.
await player.minimize();
await until(() => player.miniRect !== null && document.querySelector('main.content.video-hole') !== null);
const under = await probe({ x: 100, y: 60, width: 600, height: 380 });
await log('mini ' + JSON.stringify(player.miniRect));
await phase('mini');

// A dialog over it: the licences of the About section.
document.querySelector('a[href="/settings"]').click();
await until(() => document.querySelector('[data-section="about"]') !== null);
document.querySelector('[data-section="about"]').click();
await until(() => [...document.querySelectorAll('button.btn')].length >= 2);
[...document.querySelectorAll('button.btn')].at(-1).click();
await until(() => document.querySelector('[role=dialog]') !== null && Object.keys(holes.covers).length > 0);
// Its box is read once its opening animation has ended.
const dialog = document.querySelector('[role=dialog]');
await animationsEnded(dialog.closest('.backdrop') ?? dialog);
const box = dialog.getBoundingClientRect();
await log('dialog ' + JSON.stringify({ x: box.x, y: box.y, width: box.width, height: box.height }));
await phase('dialog');
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
document.querySelector('[role=dialog] button.close')?.click();
await until(() => document.querySelector('[role=dialog]') === null);

await invoke('player_destroy', { id: under });

// The screen is read at a phase, so the player must be placed for the window's new size
// before it: the page has the size and the core has its rectangle
// covering the window (no margins) once the page's own placement went through.
const covering = async (width, height) => {
    for (let waited = 0; waited < 60000; waited += 50) {
        if (innerWidth === width && innerHeight === height) {
            const margins = [];
            for (const side of ['left', 'top', 'right', 'bottom'])
                margins.push((await invoke('player_get_property', { id: player.id, name: 'video-margin-ratio-' + side })).value);
            if (margins.every((margin) => margin === 0)) return true;
        }
        await sleep(50);
    }
    return false;
};

// Picture-in-picture from the full player, and back.
await player.restore();
await player.enterPip();
await log('placed-pip ' + (await covering(480, 270)));
const geometry = async () => ({
    position: (await invoke('plugin:window|outer_position', { label: 'main' })).value,
    size: (await invoke('plugin:window|inner_size', { label: 'main' })).value,
    pip: player.pip,
});
await log('pip ' + JSON.stringify({ ...(await geometry()), hints: (await invoke('__test_size_hints')).value }));
await phase('pip');
await player.exitPip();
await log('placed-restored ' + (await covering(1280, 760)));
await log('restored ' + JSON.stringify(await geometry()));
await phase('restored');

// Multi-view: opening it stops the main player.
document.querySelector('a[href="/multi"]').click();
await until(() => document.querySelectorAll('[data-tile]').length === 4 && player.now === null);
const channels = [
    { id: 901, name: 'Blue', streamUrl: CLIPS.blue },
    { id: 902, name: 'Yellow', streamUrl: CLIPS.yellow },
    { id: 903, name: 'Magenta', streamUrl: CLIPS.magenta },
    { id: 904, name: 'Broken', streamUrl: CLIPS.missing },
];
multi.pickerTarget = 0;
for (const channel of channels) await multi.choose(channel);
const ids = () => multi.slots.slice(0, 4).map((slot) => slot.player);
await log('tiles ' + JSON.stringify(ids()));
multi.setActive(2);
// The writes reach the players when the core gets to them: read until the sound has moved.
let mutes = [];
for (let waited = 0; waited < 30000; waited += 50) {
    mutes = [];
    for (const id of ids().slice(0, 3)) mutes.push((await invoke('player_get_property', { id, name: 'mute' })).value);
    if (JSON.stringify(mutes) === '[true,true,false]') break;
    await sleep(50);
}
await log('mutes ' + JSON.stringify(mutes));
await until(() => multi.slots[3].error !== null, 60000);
const broken = document.querySelector('[data-tile="3"]').getBoundingClientRect();
const underBroken = await probe({ x: Math.round(broken.x) + 20, y: Math.round(broken.y) + 20, width: 200, height: 100 });
await log('failed ' + JSON.stringify({ error: multi.slots[3].error, hole: holes.extra['multi:3'] ?? null }));
await log('broken ' + JSON.stringify({ x: Math.round(broken.x), y: Math.round(broken.y) }));
const rects = [...document.querySelectorAll('[data-tile]')].map((tile) => {
    const r = tile.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
});
await log('centres ' + JSON.stringify(rects));
await phase('multi');
await invoke('player_destroy', { id: underBroken });

// Two tiles: the others' players go; back to four: they are made again.
await multi.setLayout('2');
await log('two ' + JSON.stringify({ players: (await invoke('player_info')).value.players?.length ?? null, ids: ids() }));
await multi.setLayout('4');
await until(() => multi.slots.slice(0, 4).every((slot) => slot.player !== null));
await log('four ' + JSON.stringify({ ids: ids(), channels: multi.slots.slice(0, 4).map((slot) => slot.channel?.id) }));
await log('done');
)js";

TEST(PlayerPage, PlaysFullMiniPipAndMultiViewThroughThePage)
{
    ScopedXdg xdg;
    TempDir work;
    // A file of ours that holds no media: the player takes it and libmpv fails to open it.
    const auto not_media = own_media_folder() / "broken.mkv";
    write_file(not_media, "not a video");
    nlohmann::json clips = {
        // Long enough to still play at the last phase on a loaded machine, where the script
        // takes minutes to get there (two frames a second keep them quick to make).
        { "red", make_clip(own_media_folder(), "red.mkv", "red", 1200, 2).string() },
        { "blue", make_clip(own_media_folder(), "blue.mkv", "blue", 600, 2).string() },
        { "yellow", make_clip(own_media_folder(), "yellow.mkv", "yellow", 600, 2).string() },
        { "magenta", make_clip(own_media_folder(), "magenta.mkv", "magenta", 600, 2).string() },
        { "green", make_clip(own_media_folder(), "green.mkv", "green", 600, 2).string() },
        { "missing", not_media.string() },
    };
    std::string script = "const CLIPS = " + clips.dump() + ";\n" + std::string(SCRIPT);
    AppRun app(work, script);

    auto value_of = [&](const std::string& key) { return logged_value(app, key); };
    auto shoot = [&](const std::string& name, const std::function<bool(const Screen&)>& painted) {
        return shoot_phase(app, work, name, name, std::chrono::seconds(300), painted);
    };
    const Pixel red { 254, 0, 0 }, green { 0, 255, 0 }, blue { 0, 0, 254 }, yellow { 254, 254, 0 },
        magenta { 254, 0, 254 };
    int x = 0, y = 0, w = 0, h = 0;
    const Screen full = shoot("full", [&](const Screen& s) { return near(s.at(640, 380), red); });
    const Screen mini = shoot("mini", [&](const Screen& s) {
        auto rect = value_of("mini");
        x = rect["x"].get<double>(), y = rect["y"].get<double>();
        w = rect["width"].get<double>(), h = rect["height"].get<double>();
        return near(s.at(x + w / 2, y + h / 2), red) && !near(s.at(400, 250), green, 80);
    });
    int right = 0, bottom = 0;
    const Screen dialog = shoot("dialog", [&](const Screen& s) {
        auto box = value_of("dialog");
        right = std::min<int>(box["x"].get<double>() + box["width"].get<double>(), x + w) - 12;
        bottom = std::min<int>(box["y"].get<double>() + box["height"].get<double>(), y + h) - 12;
        return right > x && bottom > y && !near(s.at(right, bottom), red, 100)
            && !near(s.at(150, 250), green, 80);
    });
    const int pip_x = 1096 + 240 - WINDOW_X, pip_y = 658 + 135 - WINDOW_Y;
    const Screen pip = shoot("pip", [&](const Screen& s) { return reddish(s.at(pip_x, pip_y)); });
    const Screen restored = shoot("restored", [&](const Screen& s) { return near(s.at(640, 300), red); });
    const Screen tiles = shoot("multi", [&](const Screen& s) {
        auto centres = value_of("centres");
        auto broken = value_of("broken");
        return centres.size() == 4 && near(s.at(centres[0][0].get<int>(), centres[0][1].get<int>() + 30), blue)
            && !near(s.at(broken["x"].get<int>() + 120, broken["y"].get<int>() + 70), green, 80);
    });
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(300))) << app.log();
    app.terminate();
    auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value()) << app.log();
    EXPECT_EQ(*status, 0) << app.log();
    ASSERT_FALSE(tiles.rgb.empty()) << app.log();

    // Full window: the video everywhere, the bottom bar darkening its foot.
    EXPECT_EQ(value_of("full")["view"], "fullscreen");
    EXPECT_EQ(value_of("full")["bars"], 2);
    EXPECT_TRUE(near(full.at(640, 380), red)) << text(full.at(640, 380));
    EXPECT_FALSE(near(full.at(640, 750), red)) << text(full.at(640, 750));

    // Mini player: its rectangle in the bottom-right corner shows the video, and the page
    // around it stays opaque over a green player laid under it.
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 216);
    EXPECT_NEAR(x + w, 1280 - 20, 4);
    EXPECT_NEAR(y + h, 760 - 20, 4);
    EXPECT_TRUE(near(mini.at(x + w / 2, y + h / 2), red)) << text(mini.at(x + w / 2, y + h / 2));
    for (auto [px, py] : { std::pair { 400, 250 }, { 120, 80 }, { 680, 420 }, { x - 30, y + h / 2 }, { 30, 700 } }) {
        EXPECT_FALSE(near(mini.at(px, py), green, 80)) << px << "," << py << " " << text(mini.at(px, py));
        EXPECT_FALSE(near(mini.at(px, py), red, 80)) << px << "," << py << " " << text(mini.at(px, py));
    }

    // The dialog over the mini player stays opaque where it overlaps the hole.
    ASSERT_GT(right, x + 12);
    ASSERT_GT(bottom, y + 12);
    EXPECT_FALSE(near(dialog.at(right, bottom), red, 100)) << text(dialog.at(right, bottom));
    // Beside the dialog the screen behind it is dimmed, not opened.
    EXPECT_FALSE(near(dialog.at(150, 250), green, 80)) << text(dialog.at(150, 250));

    // Picture-in-picture: 480 x 270 for the 16:9 clip, 24 px from the right and 72 px from the
    // bottom of the 1600 x 1000 screen, kept above and locked to the clip's shape; then the
    // window comes back to its place and size.
    EXPECT_EQ(value_of("placed-pip"), true);
    EXPECT_EQ(value_of("placed-restored"), true);
    auto small = value_of("pip");
    EXPECT_EQ(small["size"], (nlohmann::json { { "width", 480 }, { "height", 270 } })) << small.dump();
    EXPECT_EQ(small["position"], (nlohmann::json { { "x", 1096 }, { "y", 658 } })) << small.dump();
    EXPECT_EQ(small["pip"], true);
    EXPECT_NEAR(small["hints"]["aspect"].get<double>(), 16.0 / 9.0, 0.01) << small.dump();
    EXPECT_TRUE(reddish(pip.at(pip_x, pip_y))) << text(pip.at(pip_x, pip_y));
    auto back = value_of("restored");
    EXPECT_EQ(back["size"], (nlohmann::json { { "width", 1280 }, { "height", 760 } })) << back.dump();
    EXPECT_EQ(back["position"], (nlohmann::json { { "x", WINDOW_X }, { "y", WINDOW_Y } })) << back.dump();
    EXPECT_EQ(back["pip"], false);
    EXPECT_TRUE(near(restored.at(640, 300), red)) << text(restored.at(640, 300));

    // Multi-view: three tiles play, the sound is only on the active one, the broken one
    // shows its error without a hole, so a green player laid under it stays covered.
    EXPECT_EQ(value_of("mutes"), (nlohmann::json { true, true, false }));
    auto failed = value_of("failed");
    EXPECT_FALSE(failed["error"].is_null()) << failed.dump();
    EXPECT_TRUE(failed["hole"].is_null()) << failed.dump();
    auto centres = value_of("centres");
    ASSERT_EQ(centres.size(), 4u);
    const Pixel wanted[] = { blue, yellow, magenta };
    for (int i = 0; i < 3; ++i) {
        auto pixel = tiles.at(centres[i][0].get<int>(), centres[i][1].get<int>() + 30);
        EXPECT_TRUE(near(pixel, wanted[i])) << i << " " << text(pixel);
    }
    auto broken = value_of("broken");
    auto under_broken = tiles.at(broken["x"].get<int>() + 120, broken["y"].get<int>() + 70);
    EXPECT_FALSE(near(under_broken, green, 80)) << text(under_broken);

    // Layouts: two tiles keep two players; four make the other two again, same channels.
    auto two = value_of("two");
    EXPECT_EQ(two["players"], 3) << two.dump(); // the main player and two tiles
    EXPECT_EQ(two["ids"][2], nullptr);
    EXPECT_EQ(two["ids"][3], nullptr);
    auto before = value_of("tiles");
    auto four = value_of("four");
    EXPECT_EQ(four["ids"][0], before[0]);
    EXPECT_EQ(four["ids"][1], before[1]);
    EXPECT_NE(four["ids"][2], before[2]);
    EXPECT_EQ(four["channels"], (nlohmann::json { 901, 902, 903, 904 }));
}

} // namespace
} // namespace vexa::test
