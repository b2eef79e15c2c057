// The desktop's media controls under the test's own session bus: what the page reports
// through media_session is read back over MPRIS with gdbus, the controls' methods reach the
// page as media://command, and the screensaver is inhibited exactly while video plays.
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_runner.h"
#include "fakes/fake_screensaver.h"
#include "test_support.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

// Runs gdbus against the player's object; the output, or "" when it failed.
std::string gdbus(const std::string& arguments)
{
    const std::string command = "gdbus call --session --dest org.mpris.MediaPlayer2.vexa_player "
                                "--object-path /org/mpris/MediaPlayer2 "
        + arguments + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe)
        return {};
    std::string out;
    std::array<char, 512> buffer {};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        out += buffer.data();
    return out;
}

std::string property(const std::string& interface, const std::string& name)
{
    return gdbus("--method org.freedesktop.DBus.Properties.Get " + interface + " " + name);
}

// Waits until the player's property holds the text; gives the last reading.
std::string wait_property(const std::string& name, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string value;
    while (std::chrono::steady_clock::now() < deadline) {
        value = property("org.mpris.MediaPlayer2.Player", name);
        if (value.find(text) != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    return value;
}

// The page's state, sent through media_session, is read back over the bus; the controls'
// methods come back to the script as media://command. extra_env: the application's own.
void mirror_media_state(std::vector<std::string> extra_env)
{
    ScopedXdg xdg;
    TempDir work;
    FakeScreenSaver saver;
    ASSERT_TRUE(saver.owned()) << "no session bus for the test";
    AppRun app(work, R"js(
        // The page sends its own (idle) state once its layout is up, which may be before this
        // script runs; the test's states follow it.
        await pageReady;
        if (!(await invoke('__test_wait_call', { cmd: 'media_session', ms: 120000 })).value)
            throw new Error('the page reported no state');
        const page = window.__vexa_event;
        const waiting = [];
        window.__vexa_event = (name, payload) => {
            if (name === 'media://command') {
                log('media ' + JSON.stringify(payload));
                const next = waiting.shift();
                if (next) next(payload);
            }
            if (page) page(name, payload);
        };
        const command = () => new Promise((resolve) => waiting.push(resolve));
        const state = { active: true, playing: true, title: 'Evening News', subtitle: 'Live TV', duration: 1800,
            position: 12.5, live: false, video: true, tick: 0 };
        await invoke('media_session', { state });
        // The same playing state again takes no second inhibit.
        await invoke('media_session', { state });
        await log('playing sent');
        await command();
        await invoke('media_session', { state: { ...state, playing: false } });
        await log('paused sent');
        await command();
        await invoke('media_session', { state: { ...state, video: false } });
        await invoke('media_session', { state: { active: false, playing: false, title: '' } });
        await log('stopped sent');
    )js",
        std::move(extra_env));
    ASSERT_TRUE(app.wait_for("test: playing sent")) << app.log();

    EXPECT_NE(wait_property("PlaybackStatus", "'Playing'").find("'Playing'"), std::string::npos) << app.log();
    const std::string metadata = property("org.mpris.MediaPlayer2.Player", "Metadata");
    for (const char* text : { "'xesam:title': <'Evening News'>", "'xesam:artist': <['Live TV']>",
             "'mpris:length': <int64 1800000000>", "'mpris:trackid': <objectpath '" }) {
        SCOPED_TRACE(text);
        EXPECT_NE(metadata.find(text), std::string::npos) << metadata;
    }
    EXPECT_NE(
        property("org.mpris.MediaPlayer2.Player", "Position").find("<int64 12500000>"), std::string::npos);
    EXPECT_NE(property("org.mpris.MediaPlayer2", "Identity").find("<'Vexa Player'>"), std::string::npos);
    ASSERT_TRUE(saver.wait_for_calls(1)) << app.log();

    gdbus("--method org.mpris.MediaPlayer2.Player.PlayPause");
    ASSERT_TRUE(app.wait_for("test: paused sent")) << app.log();
    EXPECT_NE(wait_property("PlaybackStatus", "'Paused'").find("'Paused'"), std::string::npos);
    ASSERT_TRUE(saver.wait_until_released(2)) << ::testing::PrintToString(saver.calls()) << app.log();

    // A relative seek is not served; a position in the current track is, in seconds.
    const auto track_at = metadata.find("<objectpath '") + 13;
    const std::string track = metadata.substr(track_at, metadata.find('\'', track_at) - track_at);
    gdbus("--method org.mpris.MediaPlayer2.Player.Seek 5000000");
    gdbus("--method org.mpris.MediaPlayer2.Player.SetPosition /org/vexa/player/track/999 1000000");
    gdbus("--method org.mpris.MediaPlayer2.Player.SetPosition " + track + " 60000000");
    gdbus("--method org.mpris.MediaPlayer2.Player.Stop");
    gdbus("--method org.mpris.MediaPlayer2.Player.Next");
    ASSERT_TRUE(app.wait_for("test: stopped sent")) << app.log();
    EXPECT_NE(wait_property("PlaybackStatus", "'Stopped'").find("'Stopped'"), std::string::npos);
    EXPECT_NE(property("org.mpris.MediaPlayer2.Player", "Metadata")
                  .find("<objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>"),
        std::string::npos);
    ASSERT_TRUE(app.wait_for(R"(test: media {"action":"next"})")) << app.log();

    const auto media = app.lines_with("test: media ");
    std::vector<std::string> payloads;
    for (const auto& line : media)
        payloads.push_back(line.substr(line.find("test: media ") + 12));
    EXPECT_EQ(payloads,
        (std::vector<std::string> { R"({"action":"toggle"})", R"({"action":"seek","position":60})",
            R"({"action":"pause"})", R"({"action":"next"})" }));
    // Inhibits only while video played, never two at once, each released, none left at the end.
    // The page reports its own idle state once it starts, and that report may land between the
    // script's two playing states (releasing and then taking the inhibit again), so the calls
    // are checked as pairs rather than counted.
    const auto calls = saver.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.size() % 2, 0u) << ::testing::PrintToString(calls);
    for (std::size_t i = 0; i + 1 < calls.size(); i += 2) {
        const std::string cookie = calls[i].substr(calls[i].find(' ') + 1);
        EXPECT_EQ(calls[i], "inhibit " + cookie) << ::testing::PrintToString(calls);
        EXPECT_EQ(calls[i + 1], "uninhibit " + cookie) << ::testing::PrintToString(calls);
    }
    EXPECT_EQ(saver.held(), 0u);
    app.terminate();
    EXPECT_TRUE(app.wait_exit().has_value());
}

TEST(MprisService, MirrorsTheMediaStateAndSendsTheControlsToThePage)
{
    mirror_media_state({});
}

// The page's first report made before the script runs, as a loaded machine may order them.
TEST(MprisService, MirrorsTheMediaStateWhenThePageReportedBeforeTheScriptRan)
{
    mirror_media_state({ "VEXA_TEST_SCRIPT_AFTER=media_session" });
}

} // namespace
} // namespace vexa::test
