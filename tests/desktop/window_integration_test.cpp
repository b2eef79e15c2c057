// The window's own keys and the page's window requests under Xvfb: Ctrl+, sent with xdotool
// reaches the page as menu://settings while the editing keys stay the page's, and the aspect
// lock as the X server holds it in the window's size hints.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_runner.h"
#include "test_support.h"

namespace vexa::test {
namespace {

// Waits for a visible window with exactly this title and focuses it before the keys are sent, so
// they do not go to a window that is not ready. The result is 0 only if the whole chain succeeded.
// The arguments go into the shell command unquoted, so they must be plain xdotool words.
int xdotool(const std::string& arguments)
{
    const std::string command
        = "xdotool search --sync --onlyvisible --name '^Vexa Player$' windowfocus --sync " + arguments
        + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

// Script and test take turns: the script logs that it is ready, the test sends real keys through
// the X server, and the script logs what reached the page. The script wraps the page's event
// handler and still calls it, so the event is recorded and the page goes to its settings as usual.
TEST(WindowKeys, CtrlCommaOpensTheSettingsAndTheEditKeysStayWithThePage)
{
    ScopedXdg xdg;
    TempDir work;
    AppRun app(work, R"js(
        await pageReady;
        const page = window.__vexa_event;
        window.__vexa_event = (name, payload) => {
            if (name === 'menu://settings') log('menu ' + JSON.stringify(payload));
            if (page) page(name, payload);
        };
        // The root layout listens once the shell has said it sends the event.
        await until(() => document.querySelector('.shell'));
        await invoke('shell_capabilities');
        await log('keys ready');
        await until(() => location.pathname === '/settings');
        await log('path ' + location.pathname);

        const field = document.createElement('input');
        field.id = 'probe-field';
        field.value = 'vexa';
        field.style.cssText = 'position:fixed;left:300px;top:300px;z-index:9999';
        document.body.appendChild(field);
        field.focus();
        field.setSelectionRange(4, 4);
        await log('field ready');
        await until(() => field.value === 'vexavexa');
        await log('field value ' + field.value);
    )js");
    // A key sent before the page listens would be lost, and nothing sends it again.
    ASSERT_TRUE(app.wait_for("test: keys ready")) << app.log();
    ASSERT_EQ(xdotool("key --clearmodifiers ctrl+comma"), 0);
    ASSERT_TRUE(app.wait_for("test: path ")) << app.log();
    // Exactly one line: a single key press gives a single event, and its payload is null.
    EXPECT_EQ(app.lines_with("test: menu null").size(), 1u) << app.log();
    EXPECT_EQ(app.lines_with("test: path /settings").size(), 1u) << app.log();

    ASSERT_TRUE(app.wait_for("test: field ready")) << app.log();
    // Ctrl+A and Ctrl+C copy "vexa", End drops the selection and puts the caret last, and Ctrl+V
    // makes "vexavexa". Without End the paste would replace the selection and leave "vexa". A
    // shortcut kept from the page would also stop the field from reaching this value.
    ASSERT_EQ(xdotool("key --clearmodifiers ctrl+a ctrl+c End ctrl+v"), 0);
    ASSERT_TRUE(app.wait_for("test: field value ")) << app.log();
    EXPECT_EQ(app.lines_with("test: field value vexavexa").size(), 1u) << app.log();

    // Ctrl+Q quits with the ordinary exit steps (xdotool's own status is of no use here: the
    // window may be gone before it restores the modifiers).
    xdotool("key --clearmodifiers ctrl+q");
    // No terminate() before this, so the exit has to come from the key.
    const auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value()) << app.log();
    EXPECT_EQ(*status, 0);
}

// The page counts F11 over both halves and never resets the count: it must be 1 after the first
// press, without decorations, and still 1 after the second, with them.
TEST(WindowKeys, F11InTheUndecoratedWindowIsThePagesAndTheWindowsWithDecorations)
{
    ScopedXdg xdg;
    TempDir work;
    AppRun app(work, R"js(
        await pageReady;
        await until(() => document.querySelector('.shell'));
        let seen = 0;
        let after = 0;
        window.addEventListener('keydown', (event) => {
            if (event.key === 'F11') seen += 1;
            if (event.key === 'x') after += 1;
        }, true);
        const fullscreen = async () => (await invoke('plugin:window|is_fullscreen', { label: 'main' })).value;

        // Picture-in-picture: the window has no decorations and the page decides.
        await invoke('plugin:window|set_decorations', { label: 'main', value: false });
        await log('small ready');
        // The key after F11 shows that F11 has been through, so a second handling of it or a
        // change of the window's state would be there to see.
        await until(() => after === 1);
        await log('small seen ' + seen + ' fullscreen ' + (await fullscreen()));

        await invoke('plugin:window|set_decorations', { label: 'main', value: true });
        await log('normal ready');
        // Again the key after F11 (Xvfb has no window manager to make the window full screen,
        // so the window's own state cannot tell).
        await until(() => after === 2);
        await log('normal seen ' + seen);
    )js");
    ASSERT_TRUE(app.wait_for("test: small ready")) << app.log();
    // The x follows F11 in the same call, so once the page has counted it, F11 has been dealt
    // with.
    ASSERT_EQ(xdotool("key F11 x"), 0);
    ASSERT_TRUE(app.wait_for("test: small seen")) << app.log();
    // 0 would mean the window kept the key from the page, 2 that it was delivered twice.
    EXPECT_EQ(app.lines_with("test: small seen 1 fullscreen false").size(), 1u) << app.log();

    ASSERT_TRUE(app.wait_for("test: normal ready")) << app.log();
    ASSERT_EQ(xdotool("key F11 x"), 0);
    ASSERT_TRUE(app.wait_for("test: normal seen")) << app.log();
    // The x arrived, since the script waits for the second one, but F11 did not: a page that had
    // received it would report 2.
    EXPECT_EQ(app.lines_with("test: normal seen 1").size(), 1u) << app.log();
}

// Sets one ratio after another in the same window and reads the size hints after each. The order
// matters: most of the freeing steps follow a locked one, so they show that an earlier lock is
// really taken off.
TEST(WindowRequests, AspectLockFollowsTheRatioRulesAndKeepsTheMinimumSize)
{
    ScopedXdg xdg;
    TempDir work;
    AppRun app(work, R"js(
        const steps = [1.7777, 0.1, 0.1000001, 0, 2, -2, 1.5, null, 2.4, 'absent', 1e308 * 10];
        const results = [];
        for (const ratio of steps) {
            const args = ratio === 'absent' ? {} : { ratio };
            const answer = await invoke('window_set_aspect', args);
            const hints = (await invoke('__test_size_hints')).value;
            results.push({ ratio: String(ratio), ok: answer.ok, value: answer.value, hints });
        }
        await log('aspect ' + JSON.stringify(results));
        await log('refused ' + JSON.stringify(await invoke('window_set_aspect', { ratio: '16:9' })));
        await log('lights ' + JSON.stringify(await invoke('window_traffic_lights', { visible: false })));
        await log('title ' + JSON.stringify(await invoke('window_overlay_title_bar')));
        await log('done');
    )js");
    // Eleven aspect changes, each followed by the window and its GL areas on the main thread:
    // on a machine at a load above 50 the run has taken over three minutes.
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(600))) << app.log();
    app.terminate();
    app.wait_exit();

    const auto lines = app.lines_with("test: aspect ");
    ASSERT_EQ(lines.size(), 1u) << app.log();
    // 13 is the length of "test: aspect ". The position is looked up because the line may have
    // something in front of that text.
    const auto results = nlohmann::json::parse(lines[0].substr(lines[0].find("test: aspect ") + 13));
    // One expected step: the ratio as the script's String() writes it, and the lock it should
    // leave.
    struct Case {
        const char* ratio;
        double locked; // 0: free
    };
    // Infinity travels as null in JSON, so the last step frees like null.
    const Case cases[] = { { "1.7777", 1.7777 }, { "0.1", 0 }, { "0.1000001", 0.1 }, { "0", 0 }, { "2", 2 },
        { "-2", 0 }, { "1.5", 1.5 }, { "null", 0 }, { "2.4", 2.4 }, { "absent", 0 }, { "Infinity", 0 } };
    // The script's steps and these cases are paired by position, so a step added to one list has
    // to be added to the other. Stops here before a missing result is indexed.
    ASSERT_EQ(results.size(), std::size(cases)) << lines[0];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& result = results[i];
        SCOPED_TRACE(result.dump());
        EXPECT_EQ(result["ratio"], c.ratio);
        EXPECT_EQ(result["ok"], true);
        EXPECT_TRUE(result["value"].is_null());
        ASSERT_TRUE(result["hints"].is_object());
        // Checked at each step, locked or free, because a change of the aspect must not drop the
        // minimum size from the hints.
        EXPECT_EQ(result["hints"]["minWidth"], 960);
        EXPECT_EQ(result["hints"]["minHeight"], 540);
        // The limit itself frees: 0.1 leaves no aspect, while 0.1000001 locks.
        if (c.locked == 0) {
            EXPECT_TRUE(result["hints"]["aspect"].is_null());
        } else {
            // X keeps an aspect as a fraction of two integers, so the value read back is only
            // close to the one sent. Both limits have to be near the ratio, which leaves the
            // window no other shape.
            EXPECT_NEAR(result["hints"]["aspect"].get<double>(), c.locked, 1e-3);
            EXPECT_NEAR(result["hints"]["maxAspect"].get<double>(), c.locked, 1e-3);
        }
    }
    // A string is refused instead of being read as a ratio. The text stops after the command's
    // name on purpose: lines_with is given only the start of the message, and the rest of its
    // wording may vary.
    EXPECT_EQ(
        app.lines_with(
               R"(test: refused {"ok":false,"value":"invalid args `ratio` for command `window_set_aspect`)")
            .size(),
        1u)
        << app.log();
    // These two requests are answered with success and no value here, so a page that sends them
    // gets no error.
    EXPECT_EQ(app.lines_with(R"(test: lights {"ok":true,"value":null})").size(), 1u) << app.log();
    EXPECT_EQ(app.lines_with(R"(test: title {"ok":true,"value":null})").size(), 1u) << app.log();
}

} // namespace
} // namespace vexa::test
