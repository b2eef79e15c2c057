// Players in the real window under Xvfb: libmpv draws into GL areas under the transparent
// page, at the rectangles the page sets, and the application still quits promptly.
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_runner.h"
#include "page_phases.h"
#include "screen_probe.h"
#include "test_support.h"

namespace vexa::test {
namespace {

// Page script: waits for the page's own player, then keeps the player events that reach the
// page; `waitFor(player, type)` answers whether one of that type came for that player.
constexpr std::string_view PLAYER_EVENTS = R"js(
        await until(() => window.__vexa_page?.player?.ready, 120000);
        const seen = [];
        const page = window.__vexa_event;
        window.__vexa_event = (name, payload) => {
            if (name === 'player://event') seen.push(payload);
            if (page) page(name, payload);
        };
        const waitFor = (player, type) =>
            until(() => seen.some((e) => e.player === player && e.type === type), 120000);
)js";

TEST(PlayerVideo, TwoPlayersDrawUnderThePageAtItsRectangles)
{
    ScopedXdg xdg;
    TempDir work;
    auto red = make_clip(own_media_folder(), "red.mkv", "red");
    auto blue = make_clip(own_media_folder(), "blue.mkv", "blue");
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
        {}
        const main = (await invoke('player_create', {{ bounds: {{ x: 0, y: 0, width: 1280, height: 760 }} }})).value;
        const tile = (await invoke('player_create', {{ bounds: [700, 400, 320, 180] }})).value;
        await invoke('player_set_bounds', {{ id: tile, bounds: [700, 400, 320, 180], exact: true }});
        await log('load ' + JSON.stringify(await invoke('player_load', {{ id: main, url: {} }})));
        await invoke('player_load', {{ id: tile, url: {} }});
        await log('main file-loaded ' + await waitFor(main, 'file-loaded'));
        await log('main playback ' + await waitFor(main, 'playback-restart'));
        await log('tile playback ' + await waitFor(tile, 'playback-restart'));
        await phase('one');
        await invoke('player_set_visible', {{ id: tile, visible: false }});
        await invoke('player_set_bounds', {{ id: main, bounds: [100, 0, 1080, 760] }});
        await phase('two');
        await log('destroy ' + JSON.stringify(await invoke('player_destroy', {{ id: tile }})));
        const again = await invoke('player_destroy', {{ id: tile }});
        await log('destroy again ' + JSON.stringify(again.value === 'no player with id ' + tile ? 'refused' : again));
        await log('done');
    )js",
            PLAYER_EVENTS, nlohmann::json(red.string()).dump(), nlohmann::json(blue.string()).dump()));

    const std::array<int, 3> page { 30, 200, 30 }, video_red { 254, 0, 0 }, video_blue { 0, 0, 254 },
        background { 11, 12, 16 };
    // Each screen is read again until the page and the players have drawn what the phase set.
    const auto first
        = shoot_phase(app, work, "one", "video-one", std::chrono::seconds(300), [&](const Screen& s) {
              return near(s.at(100, 100), page) && near(s.at(400, 300), video_red)
                  && near(s.at(860, 490), video_blue);
          });
    const auto second = shoot_phase(app, work, "two", "video-two", std::chrono::seconds(300),
        [&](const Screen& s) { return near(s.at(860, 490), video_red) && near(s.at(50, 500), background); });
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(300))) << app.log();
    // A player still plays at exit; the application ends anyway, within the exit wait.
    app.terminate();
    auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value()) << app.log();
    EXPECT_EQ(*status, 0) << app.log();

    for (auto line : { "test: load {\"ok\":true,\"value\":{\"load\":1}}", "test: main file-loaded true",
             "test: main playback true", "test: tile playback true",
             "test: destroy {\"ok\":true,\"value\":null}", "test: destroy again \"refused\"" })
        EXPECT_NE(app.log().find(line), std::string::npos) << line << "\n" << app.log();

    EXPECT_TRUE(near(first.at(100, 100), page));
    EXPECT_TRUE(near(first.at(400, 300), video_red));
    EXPECT_TRUE(near(first.at(860, 490), video_blue));
    // The tile hidden, the main player's picture moved in by its margins.
    EXPECT_TRUE(near(second.at(860, 490), video_red));
    EXPECT_TRUE(near(second.at(50, 500), background)) << second.at(50, 500)[0];
}

// Each view draws on a thread of its own: players destroyed while those threads draw (one
// before its first frame, while its stream is still being set up) take their threads with
// them, and the window goes on showing the next player and quits cleanly.
TEST(PlayerVideo, PlayersDestroyedWhileDrawingLeaveTheWindowDrawing)
{
    ScopedXdg xdg;
    TempDir work;
    auto fast = make_clip(own_media_folder(), "fast.mkv", "red", 20, 50);
    auto blue = make_clip(own_media_folder(), "blue.mkv", "blue");
    AppRun app(work,
        fmt::format(R"js(
        const style = document.createElement('style');
        style.textContent = 'html, body {{ background: transparent !important; }}'
            + ' body > * {{ display: none !important; }}';
        document.head.appendChild(style);

        await pageReady;
        {}
        for (let round = 0; round < 3; round++) {{
            const id = (await invoke('player_create', {{ bounds: [0, 0, 640, 360] }})).value;
            await invoke('player_set_bounds', {{ id, bounds: [0, 0, 640, 360], exact: true }});
            await invoke('player_load', {{ id, url: {} }});
            if (round > 0) await log('round ' + round + ' playback ' + await waitFor(id, 'playback-restart'));
            await log('round ' + round + ' destroy ' + JSON.stringify(await invoke('player_destroy', {{ id }})));
        }}
        const last = (await invoke('player_create', {{ bounds: [700, 400, 320, 180] }})).value;
        await invoke('player_set_bounds', {{ id: last, bounds: [700, 400, 320, 180], exact: true }});
        await invoke('player_load', {{ id: last, url: {} }});
        await log('last playback ' + await waitFor(last, 'playback-restart'));
        await phase('one');
        await log('done');
    )js",
            PLAYER_EVENTS, nlohmann::json(fast.string()).dump(), nlohmann::json(blue.string()).dump()));

    const std::array<int, 3> video_blue { 0, 0, 254 }, video_red { 254, 0, 0 };
    const auto shot = shoot_phase(
        app, work, "one", "video-after-destroys", std::chrono::seconds(300), [&](const Screen& s) {
            return near(s.at(860, 490), video_blue) && !near(s.at(300, 200), video_red);
        });
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(300))) << app.log();
    app.terminate();
    auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value()) << app.log();
    EXPECT_EQ(*status, 0) << app.log();

    for (auto line : { "test: round 0 destroy {\"ok\":true,\"value\":null}", "test: round 1 playback true",
             "test: round 1 destroy {\"ok\":true,\"value\":null}", "test: round 2 playback true",
             "test: round 2 destroy {\"ok\":true,\"value\":null}", "test: last playback true" })
        EXPECT_NE(app.log().find(line), std::string::npos) << line << "\n" << app.log();
    EXPECT_TRUE(near(shot.at(860, 490), video_blue));
    // No destroyed player's picture is left behind.
    EXPECT_FALSE(near(shot.at(300, 200), video_red));
}

} // namespace
} // namespace vexa::test
