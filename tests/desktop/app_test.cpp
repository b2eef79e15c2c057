// The desktop application as a whole, under Xvfb: start-up and exit, the stored page over
// the window background, the command bridge, permissions and single instance.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app_runner.h"
#include "test_support.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

// Quits through SIGTERM and expects a clean exit.
void quit_cleanly(AppRun& app)
{
    // This sends SIGTERM and then polls until the child has been reaped. The ASSERT below returns
    // only from this helper, not from the calling test, so a caller goes on after a failure here;
    // its AppRun destructor then kills a child that is still running.
    app.terminate();
    // An empty optional means the 90-second default deadline passed. A death by signal comes back
    // as 128 plus the signal number, so an application that SIGTERM simply killed would give 143
    // and fail the check for 0.
    const auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value()) << "the application did not end\n" << app.log();
    EXPECT_EQ(*status, 0) << app.log();
}

// Finds the first occurrence and records a failure when there is none. That check matters to the
// order comparisons: npos is the largest size_t, so a missing second text would otherwise satisfy
// EXPECT_LT unnoticed.
size_t position_of(const std::string& log, std::string_view text)
{
    const auto at = log.find(text);
    EXPECT_NE(at, std::string::npos) << "missing: " << text << "\n" << log;
    return at;
}

// Reads the schema number that SQLite keeps in the file's header. The result is -1 when opening,
// preparing or stepping fails. The read-only flag keeps a missing database from being created by
// the check itself.
int database_version(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    int version = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            version = sqlite3_column_int(statement, 0);
        // After a failed prepare the statement is still null, which sqlite3_finalize accepts. It
        // has to be finalized before the close, which refuses while statements are open.
        sqlite3_finalize(statement);
    }
    // The close stands outside the branch because a failed open usually still hands back a
    // connection that must be released.
    sqlite3_close(db);
    return version;
}

TEST(DesktopApp, StartsServesTheStoredPageAndQuitsCleanly)
{
    // The XDG folders must be set up before AppRun, whose constructor copies the environment for
    // the child. Declaring the run last also means it is destroyed first, so a child left over by
    // a failed ASSERT is killed before the folders' objects go.
    ScopedXdg xdg;
    TempDir work;
    // The script runs inside the prelude's async function, so it can await directly. What it logs
    // appears in the captured log behind "test: ", and an exception becomes a "script failed" line
    // that ends wait_for early.
    AppRun app(work, R"js(
        await log('href ' + location.href);
        for (const path of ['/', '/live', '/movies/42']) {
            const answer = await fetch(path);
            await log('csp ' + path + ' ' + answer.headers.get('Content-Security-Policy'));
        }
        // Each inline script of the document is admitted by its own hash.
        const policy = (await fetch('/')).headers.get('Content-Security-Policy');
        for (const script of document.querySelectorAll('script:not([src])')) {
            const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(script.textContent));
            const hash = "'sha256-" + btoa(String.fromCharCode(...new Uint8Array(digest))) + "'";
            await log('inline hash ' + (policy.includes(hash) ? 'listed' : 'missing'));
        }
        await log('done');
    )js");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("test: done")) << app.log();
    // Quitting comes before the log and the files are examined, so that both are complete and no
    // longer being written.
    quit_cleanly(app);

    const std::string log = app.log();
    // Position 0 means the log begins with this text. Standard output and standard error share the
    // file, so anything printed ahead of the first log line would fail here.
    EXPECT_EQ(log.find("[20"), 0u);
    EXPECT_NE(log.find("INFO  vizuzidevadovizud_eri] Vexa Player 1.0.4 starting\n"), std::string::npos)
        << log;
    // The searched text is 26 characters long, so the first newline of the whole file must
    // directly follow it: the starting message ends line one.
    EXPECT_EQ(log.find("\n"), log.find("Vexa Player 1.0.4 starting") + 26) << "the starting line comes first";
    // Start-up and setup in their order: the library, the identity, the window's chrome last.
    // libmpv is loaded (or found missing) once, when the page makes its main player.
    EXPECT_LT(position_of(log, "Vexa Player 1.0.4 starting"),
        position_of(log, "INFO  vizuzidevadovizud_eri] database: "));
    // The two outcomes are counted together: one line for either, or none when the page has not
    // made its player before the quit.
    EXPECT_LE(app.lines_with("libmpv loaded from").size() + app.lines_with("libmpv unavailable").size(), 1u)
        << log;
    EXPECT_LT(position_of(log, "] database: "),
        position_of(log, "INFO  vizuzidevadovizud_eri::account] device identity: mac "));
    EXPECT_LT(position_of(log, "device identity: mac "), position_of(log, "webview background turned off"));
    // The file is opened only after the application has exited, and a database that cannot be read
    // shows up as -1 rather than 11.
    EXPECT_EQ(database_version(xdg.data_dir() / "vexa.db"), 11);
    EXPECT_NE(log.find("test: href vexa://localhost/"), std::string::npos) << log;
    for (std::string_view path : { "/", "/live", "/movies/42" }) {
        // The space after the path keeps "/" from also matching the lines of "/live" and
        // "/movies/42", so each path must have exactly one line.
        const auto lines = app.lines_with("test: csp " + std::string(path) + " ");
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_NE(lines[0].find("script-src 'self' 'sha256-"), std::string::npos) << lines[0];
        EXPECT_NE(
            lines[0].find("img-src 'self' asset: http://asset.localhost devodor: http://devodor.localhost"),
            std::string::npos);
    }
    EXPECT_TRUE(app.lines_with("test: inline hash missing").empty()) << log;

    // The window's state is kept for the next start.
    auto state = nlohmann::json::parse(read_file(xdg.data_dir() / ".window-state.json"), nullptr, false);
    // The parse above is told not to throw. Malformed text gives a discarded value, for which
    // is_object() is false, and the test fails showing the file's text.
    ASSERT_TRUE(state.is_object()) << read_file(xdg.data_dir() / ".window-state.json");
    EXPECT_EQ(state["main"]["width"], 1280);
    EXPECT_EQ(state["main"]["height"], 760);
    EXPECT_EQ(state["main"]["maximized"], false);
}

TEST(DesktopApp, CommandsEventsAndPermissionsThroughTheBridge)
{
    ScopedXdg xdg;
    TempDir work;
    const auto playlist = work.path() / "order.m3u";
    write_file(playlist, "#EXTM3U\n#EXTINF:-1 group-title=\"News\",One\nhttp://127.0.0.1:9/one.ts\n");
    // Only the path is chosen here. The file must not exist yet, since its appearance is what
    // releases the script from its wait.
    const auto refused = work.path() / "refused";
    // Dumping the paths as JSON gives quoted and escaped literals, which are valid JavaScript
    // whatever characters the temporary folder's name holds.
    AppRun app(work,
        "const PLAYLIST = " + nlohmann::json(playlist.string()).dump()
            + ";\nconst REFUSED = " + nlohmann::json(refused.string()).dump() + ";\n" + R"js(
        const report = async (name, answer) => log(name + ' ' + JSON.stringify(answer));
        await report('dev_log', await invoke('dev_log', { message: 'hello' }));
        await report('dev_log bad', await invoke('dev_log', { message: 5 }));
        await report('unknown', await invoke('no_such_command'));
        await report('refused', await invoke('plugin:window|set_icon', { label: 'main' }));
        await report('window-state', await invoke('plugin:window-state|save_window_state', {}));
        await report('version', await invoke('plugin:app|version'));
        await report('join', await invoke('plugin:path|join', { paths: ['/tmp', 'shots', 'a.png'] }));
        await report('maximized', await invoke('plugin:window|is_maximized', { label: 'main' }));
        await report('size', await invoke('plugin:window|inner_size', { label: 'main' }));
        await invoke('plugin:window|set_size', { label: 'main', value: { type: 'Logical', width: 1000, height: 700 } });
        let size = null;
        const resized = async () =>
            (size = (await invoke('plugin:window|inner_size', { label: 'main' })).value);
        await until(async () => (await resized()).width === 1000);
        await report('resized', size);
        await report('bad size', await invoke('plugin:window|set_size', { label: 'main', value: { width: 'wide' } }));
        await report('opener', await invoke('plugin:opener|open_url', { url: 'mailto:someone@example.com' }));
        const event = new Promise((resolve) => {
            window.__vexa_event = (name, payload) => { if (name === 'sync://state') resolve({ name, payload }); };
        });
        await invoke('__test_emit', { name: 'sync://state', payload: { status: 'idle', n: 1 } });
        await report('event', await event);
        const loaded = new Promise((resolve) => {
            window.__vexa_event = (name, payload) => {
                if (name === 'sync://state' && payload.status === 'done') resolve(payload);
            };
        });
        const added = await invoke('playlist_add', { playlist: { name: 'Order', type: 'M3U', url: PLAYLIST } });
        await invoke('sync_start', { playlistId: added.value });
        await log('load keys ' + Object.keys(await loaded).join(','));
        location.href = 'http://127.0.0.1:61234/elsewhere';
        // The test lets the script go on once the window has refused the navigation.
        await invoke('__test_wait_file', { path: REFUSED, ms: 300000 });
        await log('still at ' + location.href);
        await log('done');
    )js");
    // First half of a handshake: the script has asked for the navigation and is parked in
    // __test_wait_file. Without the pause it could log its location before the window had decided,
    // and "still at" would prove nothing.
    ASSERT_TRUE(app.wait_for("navigation to http://127.0.0.1:61234/elsewhere refused")) << app.log();
    // Making the file lets the script go on; its content is not used.
    write_file(refused, "");
    ASSERT_TRUE(app.wait_for("test: done")) << app.log();
    quit_cleanly(app);

    // One text that must occur somewhere in the finished log. The rows are searched independently,
    // so their order in the table says nothing about the order in the log.
    struct Case {
        std::string_view line;
    };
    // Matching is by plain text, so the key order inside the JSON counts: the resized row needs
    // height before width. A row may also stop short of its line's end, as the one for the bad
    // dev_log call does. The size row holds the 1280 × 760 read before set_size, the resized row
    // the 1000 × 700 read after it.
    const Case cases[] = {
        { R"(test: dev_log {"ok":true,"value":null})" },
        { R"(test: dev_log bad {"ok":false,"value":"invalid args `message` for command `dev_log`)" },
        { R"(test: unknown {"ok":false,"value":"Command no_such_command not found"})" },
        { R"(test: refused {"ok":false,"value":"Command plugin:window|set_icon not allowed by ACL"})" },
        { R"(test: window-state {"ok":false,"value":"Command plugin:window-state|save_window_state not allowed by ACL"})" },
        { R"(test: version {"ok":true,"value":"1.0.4"})" },
        { R"(test: join {"ok":true,"value":"/tmp/shots/a.png"})" },
        { R"(test: maximized {"ok":true,"value":false})" },
        { R"(test: size {"ok":true,"value":{"height":760,"width":1280}})" },
        { R"(test: resized {"height":700,"width":1000})" },
        { R"(test: bad size {"ok":false,"value":"invalid args `value` for command `plugin:window|set_size`"})" },
        { R"(test: opener {"ok":false,"value":"Not allowed to open url mailto:someone@example.com"})" },
        { R"(test: event {"name":"sync://state","payload":{"n":1,"status":"idle"}})" },
        // The core's own order, not the alphabet's.
        { "test: load keys status,playlistId,live,vod,series,guide" },
        { "navigation to http://127.0.0.1:61234/elsewhere refused" },
        { "test: still at vexa://localhost/" },
    };
    const std::string log = app.log();
    for (const auto& c : cases) {
        // Names the row in the failure output, since the EXPECT is the same line for all of them.
        SCOPED_TRACE(c.line);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

TEST(DesktopApp, ABridgeCallThatSleepsStallsNeitherTheWindowNorItsOwnQueueOrder)
{
    ScopedXdg xdg;
    TempDir work;
    // None of the three calls is awaited before the next is made. Each waits on the same pageReady
    // promise, whose continuations run in the order they were attached, so the messages are posted
    // in source order. Each name is pushed when its answer arrives, which makes the logged list
    // the order of the answers.
    AppRun app(work, R"js(
        const order = [];
        const sleeping = invoke('__test_sleep', { ms: 1500 }).then(() => order.push('sleep'));
        const queued = invoke('dev_log', { message: 'after' }).then(() => order.push('queued'));
        const window = invoke('plugin:window|is_maximized', { label: 'main' }).then(() => order.push('window'));
        await Promise.all([sleeping, queued, window]);
        await log('order ' + order.join(','));
        await log('done');
    )js");
    ASSERT_TRUE(app.wait_for("test: done")) << app.log();
    quit_cleanly(app);
    // The main thread answered while the bridge thread slept; the synchronous call behind
    // the sleep kept its place.
    EXPECT_NE(app.log().find("test: order window,sleep,queued"), std::string::npos) << app.log();
}

// Reads one pixel of a raw RGB screenshot of the whole screen (1600 × 1000, set by the
// test's X server).
struct Screenshot {
    // The width is the row stride used to find a pixel. The height is not needed for that and is
    // covered by the callers' check of the total size.
    static constexpr int WIDTH = 1600;
    // Three bytes per pixel, row after row from the top left, with no header.
    std::string rgb;
    // There is no bounds check, so callers first assert that the data has the full size of 1600 ×
    // 1000 × 3 = 4,800,000 bytes.
    std::array<int, 3> at(int x, int y) const
    {
        // For (480, 500) this gives (500 × 1600 + 480) × 3 = 2,401,440, the index of the red byte;
        // green and blue follow it.
        const size_t offset = (static_cast<size_t>(y) * WIDTH + x) * 3;
        // A plain char may be signed, in which case the byte for 200 would read as -56; the casts
        // bring back 0 to 255.
        return { static_cast<unsigned char>(rgb[offset]), static_cast<unsigned char>(rgb[offset + 1]),
            static_cast<unsigned char>(rgb[offset + 2]) };
    }
};

TEST(DesktopApp, ThePagePaintsOverTheWindowBackgroundAndIsTransparentElsewhere)
{
    ScopedXdg xdg;
    TempDir work;
    AppRun app(work, R"js(
        // Whatever the page shows (or mounts later) is hidden behind one box on the left half.
        const style = document.createElement('style');
        style.textContent = 'html, body { background: transparent !important; }'
            + ' body > :not(#probe-box) { display: none !important; }';
        document.head.appendChild(style);
        const box = document.createElement('div');
        box.id = 'probe-box';
        box.style.cssText = 'position:fixed;left:0;top:0;width:50%;height:100%;background:rgb(200,30,30)';
        document.body.appendChild(box);
        // The box is half of the page's width: wait until the page has the window's size.
        await until(() => innerWidth === 1280 && innerHeight === 760);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        await log('painted at ' + innerWidth + 'x' + innerHeight);
    )js");
    ASSERT_TRUE(app.wait_for("test: painted")) << app.log();
    // The wait in the script can give up and still go on to log "painted", so the size is checked
    // apart from the line's arrival.
    EXPECT_NE(app.log().find("test: painted at 1280x760"), std::string::npos) << app.log();
    // The window (1280 × 760) is centred on the 1600 × 1000 screen: its left half shows the
    // page's box, its right half the window background through the transparent page. The page
    // says it painted before the X server's copy shows it on a loaded machine, so the screen is
    // read again until the box is there (within a generous ceiling).
    // Where the page is transparent, the window background shows, or the idle main player's
    // own background when the page's start has already placed it there.
    const std::array<int, 3> page { 200, 30, 30 }, background { 11, 12, 16 }, root { 0, 0, 0 };
    const std::array<int, 3> idle_player { 3, 6, 12 };
    // Both colours are compared exactly, with no tolerance; either one shows that the page left
    // this pixel transparent.
    const auto shows_beneath = [&](const std::array<int, 3>& pixel) {
        return pixel == background || pixel == idle_player;
    };
    const auto shot = work.path() / "screen.rgb";
    // ImageMagick's import copies the root window, and with it everything on the screen, as raw
    // 8-bit RGB. Each turn of the loop overwrites the same file.
    const std::string command = "/usr/bin/import -window root -depth 8 rgb:" + shot.string();
    Screenshot screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        ASSERT_EQ(std::system(command.c_str()), 0);
        screen = Screenshot { read_file(shot) };
        // A screen of another size would put every pixel at a wrong offset, or past the end of the
        // data, so this must hold before at() is called.
        ASSERT_EQ(screen.rgb.size(), size_t(1600) * 1000 * 3);
        // The window spans x 160 to 1439 and y 120 to 879, as (1600 - 1280) / 2 = 160 and (1000 -
        // 760) / 2 = 120. Its halves meet at x = 800, so x = 480 and x = 1120 are the middles of
        // the left and right half, and y = 500 is the middle row.
        if (screen.at(480, 500) == page && shows_beneath(screen.at(1120, 500)))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (std::chrono::steady_clock::now() < deadline);
    // The last screenshot stays in memory, so the application can end before the colours are
    // judged, and a wrong colour does not skip the check of its exit.
    quit_cleanly(app);

    EXPECT_EQ(screen.at(480, 500), page);
    EXPECT_TRUE(shows_beneath(screen.at(1120, 500)))
        << screen.at(1120, 500)[0] << "," << screen.at(1120, 500)[1] << "," << screen.at(1120, 500)[2];
    // This point lies outside the window, where the bare black screen must still show.
    EXPECT_EQ(screen.at(20, 20), root);
}

// The real page: its frame (sidebar with the active entry in the theme's accent, title bar)
// painted over the transparent window.
TEST(DesktopApp, ShowsThePagesFrameInTheThemesColours)
{
    ScopedXdg xdg;
    TempDir work;
    // If no active entry turns up, until gives up and icon stays null. The script then falls back
    // to the body and logs a null box, so the test can say what was missing instead of ending on a
    // script error.
    AppRun app(work, R"js(
        let icon = null;
        await until(() => (icon = document.querySelector('a.item.active svg')));
        // The entry's colour is read once the frame's transitions have ended.
        await animationsEnded(icon?.closest('.sidebar') ?? document.body);
        const box = (element) => {
            if (!element) return null;
            const r = element.getBoundingClientRect();
            return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
        };
        const root = getComputedStyle(document.documentElement);
        await log('frame ' + JSON.stringify({
            icon: box(icon),
            titlebar: box(document.querySelector('.titlebar')),
            accent: getComputedStyle(icon || document.body).color,
            background: getComputedStyle(document.body).backgroundColor,
            theme: document.documentElement.dataset.theme || root.getPropertyValue('color-scheme'),
        }));
    )js");
    // The script logs nothing after this line, and the application is left running because its
    // window is still to be photographed.
    ASSERT_TRUE(app.wait_for("test: frame ")) << app.log();

    const auto lines = app.lines_with("test: frame ");
    ASSERT_EQ(lines.size(), 1u);
    const auto frame = nlohmann::json::parse(lines[0].substr(lines[0].find('{')), nullptr, false);
    ASSERT_TRUE(frame.is_object()) << lines[0];
    ASSERT_TRUE(frame["icon"].is_object()) << "no active sidebar entry: " << lines[0];
    ASSERT_TRUE(frame["titlebar"].is_object()) << "no title bar: " << lines[0];
    // The page's own background stays transparent over the native layer.
    EXPECT_EQ(frame["background"], "rgba(0, 0, 0, 0)") << lines[0];

    // The accent as the page computed it ("rgb(r, g, b)").
    std::array<int, 3> accent {};
    // sscanf returns the number of values it converted. Any other notation, such as "rgba(…)",
    // fails at the literal text and gives less than 3.
    ASSERT_EQ(std::sscanf(frame["accent"].get<std::string>().c_str(), "rgb(%d, %d, %d)", &accent[0], &accent[1],
                  &accent[2]),
        3)
        << lines[0];

    // The window (1280 × 760) is centred on the 1600 × 1000 screen, at (160, 120).
    const int left = 160 + frame["icon"]["x"].get<int>(), top = 120 + frame["icon"]["y"].get<int>();
    // The page's box is used directly as screen pixels, moved by the window's corner; this relies
    // on one CSS pixel being one screen pixel.
    const int width = frame["icon"]["w"].get<int>(), height = frame["icon"]["h"].get<int>();
    // Counts the pixels in the icon's box whose three channels each lie within 24 of the accent. A
    // channel of 100 thus accepts 76 to 124, which leaves room for smoothed edges.
    const auto count_accent = [&](const Screenshot& screen) {
        int count = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) {
                const auto pixel = screen.at(x, y);
                bool close = true;
                for (int c = 0; c < 3; ++c)
                    close = close && std::abs(pixel[c] - accent[c]) <= 24;
                count += close ? 1 : 0;
            }
        return count;
    };
    // The page has laid its frame out before the X server's copy shows it on a loaded machine:
    // the screen is read again until the entry is drawn (within a generous ceiling).
    const auto shot = work.path() / "frame.rgb";
    const std::string command = "/usr/bin/import -window root -depth 8 rgb:" + shot.string();
    Screenshot screen;
    int accent_pixels = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        ASSERT_EQ(std::system(command.c_str()), 0);
        screen = Screenshot { read_file(shot) };
        ASSERT_EQ(screen.rgb.size(), size_t(1600) * 1000 * 3);
        accent_pixels = count_accent(screen);
        // An icon covers only part of its box, so more than a tenth is enough. For a box of 20 ×
        // 20 the limit is 40, and at least 41 pixels must match.
        if (accent_pixels > width * height / 10)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (std::chrono::steady_clock::now() < deadline);
    quit_cleanly(app);
    // The loop also ends at its deadline, so the last count is tested again to tell the two
    // endings apart.
    EXPECT_GT(accent_pixels, width * height / 10) << "the active entry is not drawn in the accent " << lines[0];
    // Outside the window: the bare screen; inside, away from the sidebar: the dark frame.
    EXPECT_EQ(screen.at(20, 20), (std::array<int, 3> { 0, 0, 0 }));
    // A point 900 across and 500 down inside the window, which is (1060, 620) on the screen.
    const auto content = screen.at(160 + 900, 120 + 500);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(content[c], 60) << "the content area is not the dark theme";
    // Pure black is what the bare screen shows, so a dark but not black pixel tells that the
    // window is really there.
    EXPECT_NE(content, (std::array<int, 3> { 0, 0, 0 }));
}

TEST(DesktopApp, RestoresTheSavedWindowStateWithinTheMinimumSize)
{
    ScopedXdg xdg;
    TempDir work;
    write_file(xdg.data_dir() / ".window-state.json",
        R"({"main": {"width": 700, "height": 600, "x": 40, "y": 50, "maximized": false}})");
    // The state file has to be in place before this line starts the application. Its width of 700
    // is below the minimum while its height of 600 is not.
    AppRun app(work, R"js(
        await log('size ' + JSON.stringify((await invoke('plugin:window|inner_size', { label: 'main' })).value));
        await log('done');
    )js");
    ASSERT_TRUE(app.wait_for("test: done")) << app.log();
    quit_cleanly(app);
    // The two dimensions are limited separately: the width is raised from 700 to 960 and the
    // height keeps the saved 600.
    EXPECT_NE(app.log().find(R"(test: size {"height":600,"width":960})"), std::string::npos) << app.log();
}

TEST(DesktopApp, KeepsItsDeviceIdentityAcrossStarts)
{
    ScopedXdg xdg;
    TempDir work;
    std::vector<std::string> identities;
    // Both runs share one set of XDG folders, which is what carries the identity over. The first
    // must have ended before the second starts, or the second would find a running instance.
    // Sharing the work folder is harmless, as AppRun numbers its log and script files.
    for (int run = 0; run < 2; ++run) {
        AppRun app(work, "await log('done');");
        ASSERT_TRUE(app.wait_for("test: done")) << app.log();
        quit_cleanly(app);
        const auto lines = app.lines_with("device identity: mac ");
        ASSERT_EQ(lines.size(), 1u) << app.log();
        // Cutting at "] " drops the start of the line, whose time differs from run to run, and
        // leaves the message to compare.
        identities.push_back(lines[0].substr(lines[0].find("] ")));
    }
    EXPECT_EQ(identities[0], identities[1]);
}

TEST(DesktopApp, SetupFailureEndsStartUpWithACrashReport)
{
    ScopedXdg xdg;
    TempDir work;
    // A file where the data folder belongs: the folder cannot be made, even by root.
    write_file(xdg.data_dir(), "not a folder");
    // The script's only purpose is to leave a trace if the page is reached in spite of the failed
    // setup.
    AppRun app(work, "await log('page loaded');");
    // The process is expected to end by itself, so no signal is sent; an exit status then comes
    // from the application's own failure path.
    const auto status = app.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << app.log();
    EXPECT_EQ(*status, 101) << app.log();
    EXPECT_NE(app.log().find("panic on main: Failed to setup app: app data dir: "), std::string::npos)
        << app.log();
    EXPECT_EQ(app.log().find("test: page loaded"), std::string::npos);

    // Stays empty when no crash file is found, and both searches below then fail.
    std::string report;
    for (const auto& entry : std::filesystem::directory_iterator(xdg.log_dir())) {
        if (entry.path().filename().string().starts_with("crash-"))
            report = read_file(entry.path());
    }
    EXPECT_NE(report.find("\nPanic: Failed to setup app: app data dir: "), std::string::npos) << report;
    // The newlines on both sides require this to be a whole line of the report.
    EXPECT_NE(report.find("\nThread: main\n"), std::string::npos) << report;
}

TEST(DesktopApp, ASecondLaunchWithTheSameDataFolderRaisesTheFirst)
{
    ScopedXdg xdg;
    TempDir work;
    AppRun first(work, "await log('done');");
    // The first instance must be fully up before the second is launched, so that it is certain
    // which of the two finds the other.
    ASSERT_TRUE(first.wait_for("test: done")) << first.log();

    AppRun second(work, "await log('second page');");
    const auto status = second.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << second.log();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(second.log().find("another instance is running"), std::string::npos) << second.log();

    // Another data folder is another instance.
    TempDir other;
    // These entries replace the inherited variables of the same name, so this run leaves the
    // shared folders while the first is still using them. The folder object is declared before the
    // run and therefore outlives it.
    AppRun third(work, "await log('done');",
        { "XDG_DATA_HOME=" + (other.path() / "data").string(),
            "XDG_STATE_HOME=" + (other.path() / "state").string() });
    EXPECT_TRUE(third.wait_for("test: done")) << third.log();
    quit_cleanly(third);
    // The first instance has been running throughout; its clean exit here also shows that the
    // second launch did not bring it down.
    quit_cleanly(first);
}

} // namespace
} // namespace vexa::test
