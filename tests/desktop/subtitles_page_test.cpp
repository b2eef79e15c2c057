// Subtitles in the real window under Xvfb, with the subtitle service's fake running as its
// own program: the player's Subtitles menu finds subtitles for a movie of the library,
// the keyboard picks one, which downloads and shows on the picture in the look the compact
// style editor chose; a local subtitle file comes through the file dialog; and playing the
// movie again brings the downloaded subtitle back. One application run for all.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "app_runner.h"
#include "page_phases.h"
#include "screen_probe.h"
#include "test_support.h"

namespace vexa::test {
namespace {

// The fake service as a program, its standard output in a file; stopped with SIGTERM.
class FakeServiceProgram {
public:
    // Starts the program at once but does not wait for it to listen; that is what ready() is for.
    // A failed start does not throw: it leaves m_pid at 0, and ready() then returns null.
    explicit FakeServiceProgram(const TempDir& work)
        : m_out(work.path() / "fake-opensubtitles.out")
    {
        // Not const, because argv takes a char* into this string. The string has to live until
        // posix_spawn has returned.
        std::string program = (std::filesystem::path(VEXA_BINARY_DIR) / "vexa_fake_opensubtitles").string();
        char* argv[] = { program.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child before the program starts: it reads from an empty input and
        // writes its output to the file. Standard error is left as inherited, so its messages
        // appear with the test's own.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // A file needs no reader, so the program cannot stall on a full pipe. O_TRUNC empties a
        // file left over from before, whose first line would otherwise pass for the new program's.
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn returns the error number itself, not -1, and leaves the pid unspecified on
        // failure, hence the reset to 0. It takes argv[0] as a path and does not search PATH.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~FakeServiceProgram()
    {
        // The check matters: kill with pid 0 would signal the test's own process group.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Reaps the child and holds the destructor until it has ended, so the program is gone
            // before the work folder, declared earlier in the test, is destroyed.
            waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would hold the same pid, and the second destructor would signal a process that has
    // already been reaped.
    FakeServiceProgram(const FakeServiceProgram&) = delete;
    FakeServiceProgram& operator=(const FakeServiceProgram&) = delete;

    // The line the program prints once it listens: its settings and its test CA.
    nlohmann::json ready() const
    {
        // Reads the output file again every 20 ms for up to 60 seconds. It does not notice a
        // program that ended early and then waits out the whole time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string text = read_file(m_out);
            // The newline shows that the line is whole; without it a half-written line could be
            // parsed. Parsing is told not to throw, so bad JSON gives a discarded value, which
            // is_object() in the test refuses just like null.
            if (const auto end = text.find('\n'); end != std::string::npos)
                return nlohmann::json::parse(text.substr(0, end), nullptr, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }

private:
    std::filesystem::path m_out;
    // 0 means there is no child to wait for or stop.
    pid_t m_pid = 0;
};

// The script waits for each state on the page itself, logs what it saw as "test: key value"
// lines and marks the moments to take a screenshot with "test: phase NAME", pausing until the
// test creates NAME.done.
constexpr std::string_view SCRIPT = R"js(
await pageReady;
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const key = (name) => document.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
const tracks = () => player.subTracks.map((t) => ({ id: t.id, title: t.title ?? null, external: !!t.external, selected: !!t.selected }));
const openSubtitlesMenu = async () => {
    player.controlsVisible = true;
    await until(() => $('.bar.bottom button[aria-label^="Subtitles"]'));
    if (!$('[data-menu="subs"]')) $('.bar.bottom button[aria-label^="Subtitles"]').click();
    return until(() => $('[data-menu="subs"]'));
};

// A playlist's first load ends on its welcome, which waits for the user's choice: the test
// chooses to start watching, as a user would.
const closeWelcome = async () => {
    const start = () => [...document.querySelectorAll('.backdrop [role=dialog] footer button.primary')]
        .find((button) => button.textContent.trim() === 'Start watching');
    if (await until(() => start() !== undefined, 120000)) start().click();
    await until(() => document.querySelector('.backdrop [role=dialog]') === null, 120000);
};
await until(() => window.__vexa_page?.player?.ready);
const { player, play } = window.__vexa_page;
// The controls stay up for the whole test: the script shows them and clicks on them, and on a
// loaded machine the default fade can come between the two. Set once the start has read the
// stored settings, which would otherwise replace it.
await until(() => window.__vexa_page.app.ready);
await window.__vexa_page.settings.updateSettings({ controlsHideSeconds: 600 });
for (const [name, value] of Object.entries(SERVICE)) await invoke('settings_set', { key: name, value });

// A movie of the library whose stream is the clip.
const imported = (await invoke('playlist_import_file', { path: M3U })).value;
const playlistId = (await invoke('playlist_add', { playlist: { name: 'Films', type: 'M3U', url: imported } })).value;
await invoke('sync_start', { playlistId });
await until(async () => (await invoke('sync_state')).value?.status === 'done');
await closeWelcome();
const query = { playlistId, genre: null, favoritesOnly: false, watchedOnly: false, search: null, sort: 'default', offset: 0, limit: 50, hiddenGenres: [] };
const movie = ((await invoke('vod_query', { query })).value ?? []).find((row) => row.name === 'Man of Steel');
await log('movie ' + JSON.stringify({ id: movie?.id ?? null, streamUrl: movie?.streamUrl ?? null }));
const playMovie = () => play({ vod: { id: movie.id, name: movie.name, streamUrl: movie.streamUrl } });
await playMovie();
await until(() => player.timePos > 0.3);

// The panel, with the mouse: the first search is in English, of which the service has none;
// French is chosen in the panel.
await openSubtitlesMenu();
await log('entries ' + JSON.stringify($$('[data-menu="subs"] [data-entry]').map((entry) => entry.textContent.trim())));
$('[data-entry="find"]').click();
await until(() => $('.os-panel .hint') || $$('.os-panel .hit').length > 0);
const first = { note: $('.os-panel .hint')?.textContent ?? null, account: $('[data-os="account"]')?.textContent.replace(/\s+/g, ' ').trim() };
const select = $('.os-panel select');
select.value = 'fr';
select.dispatchEvent(new Event('change', { bubbles: true }));
await until(() => $$('.os-panel .hit').length > 0 && !$('.os-panel .searching'));
const rows = $$('.os-panel .hit').map((row) => ({
    file: Number(row.dataset.file),
    title: row.querySelector('.title').textContent,
    details: row.querySelector('.details').textContent,
    badges: [...row.querySelectorAll('.badge')].map((badge) => badge.textContent)
}));
await log('panel ' + JSON.stringify({ first, title: $('.menu header strong').textContent, rows, attribution: $('.os-panel .attribution')?.textContent ?? null }));
await phase('panel');

// The keyboard picks the felony release: arrows to its row, Enter.
const wanted = rows.find((row) => row.title === 'man.of.steel.2013.720p.bluray.x264-felony');
for (let i = 0; i < 30 && $('.focused')?.dataset.file !== String(wanted.file); i++) {
    key('ArrowDown');
    await sleep(60);
}
await log('focused ' + ($('.focused')?.dataset.file ?? 'none'));
key('Enter');
await until(() => player.savedSub !== null && !$('.menu') && player.subTracks.some((t) => t.selected && (t.title ?? '').startsWith('OpenSubtitles')));
await log('downloaded ' + JSON.stringify({ osd: player.osd?.text ?? null, savedSub: player.savedSub, tracks: tracks() }));

// The compact style editor: the mouse picks the yellow preset, the keyboard walks back out.
await openSubtitlesMenu();
$('[data-entry="style"]').click();
await until(() => $('.menu .sub-style.compact'));
$('.sub-style [data-preset="yellow"]').click();
await until(async () => (await invoke('player_get_property', { id: player.id, name: 'sub-color' })).value !== '#FFFFFFFF');
await log('style ' + JSON.stringify({
    title: $('.menu header strong').textContent,
    active: $$('.sub-style .chip.active').map((chip) => chip.dataset.preset),
    color: (await invoke('player_get_property', { id: player.id, name: 'sub-color' })).value
}));
await phase('style');
key('Escape');
await until(() => $('[data-menu="subs"]'));
key('Escape');
await until(() => !$('.menu'));

// The subtitle on the picture: paused at 1.5 s (its cue runs from 1 to 3 s), then at 4.5 s.
// The screen is read once the player has finished seeking there with the cue's text (or none)
// current, the flash has gone and the controls have faded out.
if (!player.paused) await player.togglePause();
const property = async (name) => {
    const answer = await invoke('player_get_property', { id: player.id, name });
    return answer.ok ? answer.value : null;
};
const still = async (seconds, name, shows) => {
    player.seekTo(seconds);
    await until(async () => Math.abs(player.timePos - seconds) < 0.3 && (await property('seeking')) === false
        && shows(await property('sub-text')));
    await until(() => player.osd === null);
    player.controlsVisible = false;
    await animationsEnded(document.querySelector('.player-overlay'));
    await phase(name);
};
await still(1.5, 'subtitle', (text) => typeof text === 'string' && text.startsWith('Subtitle '));
await still(4.5, 'nosub', (text) => text === '');

// A subtitle file of one's own through the file dialog.
await invoke('__test_dialog_answer', { path: LOCAL_SRT });
await openSubtitlesMenu();
$('[data-entry="file"]').click();
await until(() => player.subTracks.some((t) => t.title === 'local.srt' && t.selected));
await log('local ' + JSON.stringify({ tracks: tracks(), menu: !!$('.menu') }));

// The same dialog in French, cancelled: both were made with the page's words.
await window.__vexa_page.settings.updateSettings({ language: 'fr' });
await invoke('__test_dialog_answer', { path: null });
await until(() => $('.bar.bottom button[aria-label^="Sous-titres"]'));
$('.bar.bottom button[aria-label^="Sous-titres"]').click();
await until(() => $('[data-menu="subs"] [data-entry="file"]'));
$('[data-entry="file"]').click();
await until(async () => (await invoke('__test_dialogs')).value?.length === 2);
await log('dialogs ' + JSON.stringify((await invoke('__test_dialogs')).value));
key('Escape');
await until(() => !$('.menu'));
await window.__vexa_page.settings.updateSettings({ language: 'en' });
await until(() => $('.bar.bottom button[aria-label^="Subtitles"]'));

// The next play of the movie brings the downloaded subtitle back, selected.
await player.stop();
await until(() => player.now === null);
await playMovie();
const restoredFlash = await until(() => player.osd?.text === 'Using saved subtitle');
await until(() => player.subTracks.some((t) => t.selected && (t.title ?? '').startsWith('OpenSubtitles')));
await log('restored ' + JSON.stringify({ flash: restoredFlash, tracks: tracks(), savedSub: player.savedSub }));
await log('done');
)js";

// Yellow of the preset (#ffe14d) as the picture shows it.
bool yellowish(Pixel pixel)
{
    // Limits with room for smoothing and scaling: the preset is (255, 225, 77) and passes. White
    // text fails on blue, 255 against 140, and the clip's blue fails on red, so neither the
    // default subtitle colour nor the bare picture counts.
    return pixel[0] > 200 && pixel[1] > 180 && pixel[2] < 140;
}

// Yellow pixels in the band above the picture's foot where subtitles sit.
int subtitle_pixels(const Screen& screen)
{
    // Samples every second pixel both ways, so the result counts samples: 40 of them stand for
    // about 160 pixels. The band is 93 rows of 400 samples, inside a screen at least 1040 wide and
    // 745 high.
    int count = 0;
    for (int y = 560; y < 745; y += 2) {
        for (int x = 240; x < 1040; x += 2)
            count += yellowish(screen.at(x, y)) ? 1 : 0;
    }
    return count;
}

// The service's subtitle tracks as {title, selected}; the clip's own tracks are left out.
nlohmann::json service_tracks(const nlohmann::json& tracks)
{
    // Starts as an empty array, not null, so a run without such tracks compares as [].
    nlohmann::json out = nlohmann::json::array();
    for (const auto& track : tracks) {
        // The title is tested for being a string before get<std::string>(), which throws on null,
        // and the script logs null for a track without a title. The keys read here are present in
        // each entry because the script's tracks() writes them.
        if (track["external"] == true && track["title"].is_string()
            && track["title"].get<std::string>().starts_with("OpenSubtitles"))
            out.push_back({ { "title", track["title"] }, { "selected", track["selected"] } });
    }
    return out;
}

// The service comes first, since its settings go into the script and its CA into the application's
// environment. The screenshots are then taken in the order of the script's phases, and after the
// exit the log and the pictures are judged together. The steps build on each other: the subtitle
// picked in the panel is styled, photographed and at the end restored.
TEST(SubtitlesPage, FindsDownloadsShowsLoadsAFileAndRestoresASubtitle)
{
    // In place before the service and the application are started, and destroyed after both of
    // them.
    ScopedXdg xdg;
    TempDir work;
    FakeServiceProgram service(work);
    const auto ready = service.ready();
    // Stops here on null or unreadable output, because the script below takes "settings" and
    // "caFile" out of this object.
    ASSERT_TRUE(ready.is_object()) << "the fake subtitle service did not start";

    // The folder is made first because the clip's name below has "movie/" in it.
    std::filesystem::create_directories(own_media_folder() / "movie");
    // Plain blue, so that yellow in the subtitle band can come only from the subtitle, and long
    // enough for the seeks to 1.5 and 4.5 seconds.
    const auto clip = make_clip(own_media_folder(), "movie/man-of-steel.mkv", "blue", 60);
    const auto m3u = work.path() / "films.m3u";
    // The stream is the clip's path on disk. The name after the comma has to stay "Man of Steel":
    // the script finds the movie in the library by exactly that.
    write_file(m3u, "#EXTM3U\n#EXTINF:-1 group-title=\"Films\",Man of Steel\n" + clip.string() + "\n");
    const auto local = work.path() / "local.srt";
    // One cue from 0.5 seconds to one minute, with the empty line that ends a cue in this format.
    write_file(local, "1\n00:00:00,500 --> 00:01:00,000\nA subtitle of my own\n\n");

    // Three constants in front of the script. The settings become an object literal whose entries
    // the script stores one by one; the two paths become quoted strings, so a quote or backslash
    // in them cannot break the script.
    std::string script = "const SERVICE = " + ready["settings"].dump()
        + ";\nconst M3U = " + nlohmann::json(m3u.string()).dump()
        + ";\nconst LOCAL_SRT = " + nlohmann::json(local.string()).dump() + ";\n" + std::string(SCRIPT);
    // The CA file's path is known only from the service's ready line, one more reason for the
    // service to be up before the application starts.
    AppRun app(work, script, { "VEXA_TEST_CA_FILE=" + ready["caFile"].get<std::string>() });

    auto value_of = [&](const std::string& key) { return logged_value(app, key); };
    // The prefix goes to the picture's name only; the phase's name has to match the script's.
    auto shoot = [&](const std::string& name, const std::function<bool(const Screen&)>& painted) {
        return shoot_phase(app, work, name, "subtitles-" + name, std::chrono::seconds(240), painted);
    };
    const Pixel blue { 0, 0, 254 };
    // The panel and the editor cover the picture's right side with their dark page; its left
    // still plays.
    auto menu_painted = [&](const Screen& s) { return near(s.at(200, 300), blue, 60) && s.at(1100, 500)[2] < 80; };
    // The left point must show the clip and the right one something dark. Without a menu the right
    // point would be the clip's blue too, about 254 against the limit of 80, and the picture would
    // not pass.
    const Screen panel_shot = shoot("panel", menu_painted);
    // The editor shows the preset's yellow in its text colour swatch.
    auto style_painted = [&](const Screen& s) {
        // Searches an area instead of one point, so the swatch may move a little. The flag in both
        // loop conditions ends the search at the first hit.
        bool swatch = false;
        for (int y = 250; y < 540 && !swatch; y += 2)
            for (int x = 900; x < 1270 && !swatch; x += 2)
                swatch = yellowish(s.at(x, y));
        // The swatch alone is not enough: the menu has to be in place as well.
        return menu_painted(s) && swatch;
    };
    const Screen style_shot = shoot("style", style_painted);
    // Wants more than 40 yellow samples, so a few stray pixels do not pass for text. The script
    // has paused inside the cue and hidden the controls, which could otherwise lie over the band.
    const Screen shown = shoot("subtitle", [&](const Screen& s) { return subtitle_pixels(s) > 40; });
    // Not one yellow sample is allowed: at 4.5 seconds the cue, which ends at 3, is over. Together
    // with the picture before it, this ties the yellow to the cue and not to something lasting on
    // the screen.
    const Screen gone = shoot("nosub", [&](const Screen& s) { return subtitle_pixels(s) == 0; });
    // The checks below read keys logged up to the last step, so an unfinished script ends the test
    // here.
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(240))) << app.log();
    app.terminate();
    auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value()) << app.log();
    EXPECT_EQ(*status, 0) << app.log();

    EXPECT_FALSE(value_of("movie")["id"].is_null());
    // The menu's entries before any subtitle was found or loaded, compared whole and in order.
    EXPECT_EQ(value_of("entries"),
        (nlohmann::json { "Find online subtitles", "Load subtitle file", "Subtitle style" }));

    // The panel: nothing in English, then the service's French subtitles, the first marked.
    auto panel = value_of("panel");
    // Read after the first search in English and before the script changed the language to French.
    EXPECT_EQ(panel["first"]["note"], "No matching subtitles were found.") << panel.dump();
    EXPECT_EQ(panel["first"]["account"], "Guest · 5 downloads per day Sign in to OpenSubtitles") << panel.dump();
    EXPECT_EQ(panel["title"], "OpenSubtitles");
    // At least two rows, asserted because the next check indexes the first one.
    ASSERT_GE(panel["rows"].size(), 2u) << panel.dump();
    // Only the first row's first badge is looked at; the service's order decides which release
    // that is.
    EXPECT_EQ(panel["rows"][0]["badges"][0], "Best match") << panel.dump();
    for (const auto& row : panel["rows"])
        EXPECT_TRUE(row["details"].get<std::string>().starts_with("French")) << row.dump();
    EXPECT_FALSE(panel["attribution"].is_null());
    EXPECT_TRUE(menu_painted(panel_shot));
    EXPECT_TRUE(style_painted(style_shot));

    // The keyboard's pick downloads and loads it, selected and remembered.
    const auto wanted = std::find_if(panel["rows"].begin(), panel["rows"].end(),
        [](const auto& row) { return row["title"] == "man.of.steel.2013.720p.bluray.x264-felony"; });
    // Stops before the iterator is dereferenced. The title is the one the script searches for when
    // it moves the focus, so the two have to be changed together.
    ASSERT_NE(wanted, panel["rows"].end()) << panel.dump();
    // The script logs the bare digits of the row's file number, which are read as a JSON number
    // like the one in the rows. Had the arrows not reached the row, another number or "none" would
    // stand here.
    EXPECT_EQ(value_of("focused"), (*wanted)["file"]);
    auto downloaded = value_of("downloaded");
    EXPECT_EQ(downloaded["osd"], "19 downloads left today") << downloaded.dump();
    // The key is built from the id the library gave the movie, which the script logged: an id of 7
    // gives "movie-7".
    EXPECT_EQ(downloaded["savedSub"]["content"], "movie-" + std::to_string(value_of("movie")["id"].get<int>()));
    EXPECT_EQ(downloaded["savedSub"]["offset"], 0);
    // The whole list is compared, so a second track from the service would fail. The braces make
    // an array holding one object, since a list of name and value pairs becomes an object.
    EXPECT_EQ(service_tracks(downloaded["tracks"]),
        (nlohmann::json { { { "title", "OpenSubtitles · man.of.steel.2013.720p.bluray.x264-felony" },
            { "selected", true } } }))
        << downloaded.dump();

    // The editor's preset reached the player.
    auto style = value_of("style");
    EXPECT_EQ(style["title"], "Subtitle style");
    // Exactly one chip is active, so the preset has replaced the earlier choice and not joined it.
    EXPECT_EQ(style["active"], (nlohmann::json { "yellow" }));
    // Read back from the player and not from the page. The first FF is the alpha, followed by the
    // preset's ffe14d.
    EXPECT_EQ(style["color"], "#FFFFE14D") << style.dump();

    // On the picture: yellow text in the subtitle band while its cue runs, none after.
    EXPECT_GT(subtitle_pixels(shown), 40);
    EXPECT_EQ(subtitle_pixels(gone), 0);
    // A point well above the subtitle band: the clip itself is visible, so the text was not
    // counted on some other page.
    EXPECT_TRUE(near(shown.at(640, 200), blue, 60)) << shown.at(640, 200)[2];

    // The file dialog's choice is prepared, loaded and selected; the menu closed.
    auto local_run = value_of("local");
    // Logged as soon as the file was selected, without the script closing the menu itself.
    EXPECT_EQ(local_run["menu"], false);
    // Finds the first selected track. The downloaded subtitle is still in the list, so the checks
    // below show that the local file has taken over the selection.
    const auto selected = std::find_if(local_run["tracks"].begin(), local_run["tracks"].end(),
        [](const auto& track) { return track["selected"] == true; });
    ASSERT_NE(selected, local_run["tracks"].end()) << local_run.dump();
    EXPECT_EQ((*selected)["title"], "local.srt");
    EXPECT_EQ((*selected)["external"], true);

    // The desktop's chooser shows the title, buttons and filter the page worded.
    EXPECT_EQ(value_of("dialogs"), nlohmann::json::parse(R"([
        { "title": "Open a subtitle file", "acceptLabel": "Open", "cancelLabel": "Cancel",
          "filters": ["Subtitles"] },
        { "title": "Ouvrir un fichier de sous-titres", "acceptLabel": "Ouvrir", "cancelLabel": "Annuler",
          "filters": ["Sous-titres"] }
    ])"));

    // Played again: the saved subtitle is back, selected, with its flash.
    auto restored = value_of("restored");
    // True if the message was seen while it was up; the script waits for it straight after
    // playing, as it does not stay.
    EXPECT_EQ(restored["flash"], true) << restored.dump();
    // The filter leaves local.srt out of both lists, so this compares the service's track alone:
    // same title, selected again, although the local file was the last one chosen.
    EXPECT_EQ(service_tracks(restored["tracks"]), service_tracks(downloaded["tracks"])) << restored.dump();
    // The same path as after the download: what was remembered for the movie still points to that
    // file.
    EXPECT_EQ(restored["savedSub"]["path"], downloaded["savedSub"]["path"]);
}

} // namespace
} // namespace vexa::test
