// Players in the real window under Xvfb: libmpv draws into GL areas under the transparent
// page, at the rectangles the page sets, and the application still quits promptly.
#include <array>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_runner.h"
#include "screen_probe.h"
#include "test_support.h"

namespace vexa::test {
namespace {

TEST(PlayerVideo, TwoPlayersDrawUnderThePageAtItsRectangles)
{
    ScopedXdg xdg;
    TempDir work;
    auto red = make_clip(work, "red.mkv", "red");
    auto blue = make_clip(work, "blue.mkv", "blue");
    AppRun app(work,
        fmt::format(R"js(
        const style = document.createElement('style');
        style.textContent = 'html, body {{ background: transparent !important; }}'
            + ' body > :not(#probe-box) {{ display: none !important; }}';
        document.head.appendChild(style);
        const box = document.createElement('div');
        box.id = 'probe-box';
        box.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:200px;background:rgb(30,200,30)';
        document.body.appendChild(box);

        await pageReady;
        // The page makes its own player first; the test's players come after it, above it.
        for (let i = 0; i < 300 && !window.__vexa_page?.player?.ready; i++)
            await new Promise((resolve) => setTimeout(resolve, 50));
        const seen = [];
        const page = window.__vexa_event;
        window.__vexa_event = (name, payload) => {{
            if (name === 'player://event') seen.push(payload);
            if (page) page(name, payload);
        }};
        const waitFor = async (player, type) => {{
            for (let i = 0; i < 300; i++) {{
                if (seen.some((e) => e.player === player && e.type === type)) return true;
                await new Promise((resolve) => setTimeout(resolve, 50));
            }}
            return false;
        }};
        const main = (await invoke('player_create', {{ bounds: {{ x: 0, y: 0, width: 1280, height: 760 }} }})).value;
        const tile = (await invoke('player_create', {{ bounds: [700, 400, 320, 180] }})).value;
        await invoke('player_set_bounds', {{ id: tile, bounds: [700, 400, 320, 180], exact: true }});
        await log('load ' + JSON.stringify(await invoke('player_load', {{ id: main, url: {} }})));
        await invoke('player_load', {{ id: tile, url: {} }});
        await log('main file-loaded ' + await waitFor(main, 'file-loaded'));
        await log('main playback ' + await waitFor(main, 'playback-restart'));
        await log('tile playback ' + await waitFor(tile, 'playback-restart'));
        await new Promise((resolve) => setTimeout(resolve, 800));
        await log('phase one');
        await new Promise((resolve) => setTimeout(resolve, 1500));
        await invoke('player_set_visible', {{ id: tile, visible: false }});
        await invoke('player_set_bounds', {{ id: main, bounds: [100, 0, 1080, 760] }});
        await new Promise((resolve) => setTimeout(resolve, 800));
        await log('phase two');
        await new Promise((resolve) => setTimeout(resolve, 1500));
        await log('destroy ' + JSON.stringify(await invoke('player_destroy', {{ id: tile }})));
        const again = await invoke('player_destroy', {{ id: tile }});
        await log('destroy again ' + JSON.stringify(again.value === 'no player with id ' + tile ? 'refused' : again));
        await log('done');
    )js",
            nlohmann::json(red.string()).dump(), nlohmann::json(blue.string()).dump()));

    ASSERT_TRUE(app.wait_for("test: phase one")) << app.log();
    auto first = screenshot(work, "one");
    ASSERT_TRUE(app.wait_for("test: phase two")) << app.log();
    auto second = screenshot(work, "two");
    ASSERT_TRUE(app.wait_for("test: done")) << app.log();
    // A player still plays at exit; the application ends anyway, within the exit wait.
    app.terminate();
    auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value()) << app.log();
    EXPECT_EQ(*status, 0) << app.log();

    for (auto line : { "test: load {\"ok\":true,\"value\":null}", "test: main file-loaded true",
             "test: main playback true", "test: tile playback true",
             "test: destroy {\"ok\":true,\"value\":null}",
             "test: destroy again \"refused\"" })
        EXPECT_NE(app.log().find(line), std::string::npos) << line << "\n" << app.log();

    const std::array<int, 3> page { 30, 200, 30 }, video_red { 254, 0, 0 }, video_blue { 0, 0, 254 },
        background { 11, 12, 16 };
    EXPECT_TRUE(near(first.at(100, 100), page));
    EXPECT_TRUE(near(first.at(400, 300), video_red));
    EXPECT_TRUE(near(first.at(860, 490), video_blue));
    // The tile hidden, the main player's picture moved in by its margins.
    EXPECT_TRUE(near(second.at(860, 490), video_red));
    EXPECT_TRUE(near(second.at(50, 500), background)) << second.at(50, 500)[0];
}

} // namespace
} // namespace vexa::test
