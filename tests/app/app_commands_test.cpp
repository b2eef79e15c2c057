// The shell's commands through the program's table, as the page calls them: the media state
// and window requests handed to the desktop's side, web links and the log folder opened by
// the desktop's default handlers (a recording handler in temporary XDG folders), and the
// crash reports.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/desktop_shell.h"
#include "commands/state_registry.h"
#include "fakes/call_recorder.h"
#include "test_support.h"
#include "util/folders.h"

namespace vexa::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Drives the shell's commands by name and checks both the answer and what arrived at the far end.
// `call` is the shared route: it passes a name, JSON arguments and a call context to the table and
// blocks until the answer is there. At the far end stands either a recording DesktopShell, found
// through the context's state registry, or a small script that the XDG folders name as default
// handler. The link, folder and crash commands run with the default context and depend on
// environment variables instead, so the object that sets those variables has to exist before the
// first call.
test::RecordedAnswer call(const std::string& name, json args, commands::CallContext context = {})
{
    return test::invoke_and_wait(command_table(), name, std::move(args), std::move(context));
}

// Only readability is compared row by row; the values of the fields are checked once, on the full
// array after the loop.
TEST(MediaState, ReadsTheObjectOrArrayFormAndRefusesNullsAndMissingRequiredKeys)
{
    struct Case {
        const char* state;
        bool readable;
    };
    // An optional key may be left out but not given as null: the third row has no `live` and is
    // read, while `"live":null` is refused. An unknown key such as `tick` is ignored. The array
    // form takes three to eight values here, so two lack the title and nine are one too many.
    const Case cases[] = {
        { R"({"active":true,"playing":true,"title":"News","tick":3})", true },
        { R"({"active":true,"playing":false,"title":"News","subtitle":"Live TV","duration":1800,"position":-3,"live":false,"video":true})",
            true },
        { R"({"active":true,"playing":true,"title":"News","duration":12})", true },
        { R"({"active":true,"playing":true})", false },
        { R"({"active":true,"playing":true,"title":"News","live":null})", false },
        { R"({"active":true,"playing":true,"title":"News","subtitle":null})", false },
        { R"({"active":"yes","playing":true,"title":"News"})", false },
        { R"({"active":true,"playing":true,"title":"News","duration":"12"})", false },
        { R"([true,true,"News"])", true },
        { R"([true,true,"News","Live TV",0,0,true,true])", true },
        { R"([true,true])", false },
        { R"([true,true,"News","",0,0,false,false,1])", false },
        { R"("playing")", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(read_media_state(json::parse(c.state)).has_value(), c.readable);
    }
    // Array order is active, playing, title, subtitle, duration, position, live, video. Active and
    // playing differ, so reading them in the wrong order would fail the last check; the whole
    // number 7 is read as a double.
    const auto full = read_media_state(json::parse(R"([true,false,"News","Live TV",120.5,7,true,true])"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->subtitle, "Live TV");
    EXPECT_DOUBLE_EQ(full->duration, 120.5);
    EXPECT_DOUBLE_EQ(full->position, 7);
    EXPECT_TRUE(full->live && full->video && full->active && !full->playing);
}

// The desktop's side as the commands see it: what reached it, in order.
class RecordingShell final : public DesktopShell {
public:
    // The title alone is kept, which is enough to tell which updates arrived and in what order.
    void update_media_session(MediaState state) override { media.push_back(state.title); }
    Result<void, std::string> set_window_aspect(
        const std::string& label, std::optional<double> ratio) override
    {
        // One window exists, labelled "main". Any other label fails before anything is recorded,
        // and this text becomes the command's rejection.
        if (label != "main")
            return std::unexpected("window handle: no window labelled \"" + label + "\"");
        // An empty ratio is recorded too, so a request that clears the aspect can be told from one
        // that never arrived.
        ratios.push_back(ratio);
        return {};
    }
    // These two accept any label and record nothing, so the tests can only see the command's
    // answer.
    Result<void, std::string> overlay_title_bar(const std::string&) override { return {}; }
    Result<void, std::string> set_window_buttons_visible(const std::string&, bool) override { return {}; }

    std::vector<std::string> media;
    std::vector<std::optional<double>> ratios;
};

TEST(ShellCommands, HandTheDesktopWhatTheyReadAndAnswerNullWithoutOne)
{
    commands::StateRegistry states;
    auto shell = std::make_shared<RecordingShell>();
    // Converted first, so that the registry receives the interface and not the recording type. The
    // local pointer shares ownership and is used to read the records afterwards.
    states.manage(std::shared_ptr<DesktopShell>(shell));
    commands::CallContext window { &states, nullptr, "main" };

    // Without a rejection the command must succeed with null. With one, only the start of the text
    // is compared, so the wording after it may vary.
    struct Case {
        const char* name;
        const char* args;
        std::optional<std::string> rejection; // a prefix of it
    };
    const Case cases[] = {
        { "media_session", R"({"state":{"active":true,"playing":true,"title":"First"}})", std::nullopt },
        // Unreadable states change nothing and still answer null.
        { "media_session", R"({"state":{"active":true,"playing":true}})", std::nullopt },
        { "media_session", R"({"state":{"active":true,"playing":true,"title":"x","live":null}})",
            std::nullopt },
        { "media_session", R"({})", "invalid args `state` for command `media_session`" },
        { "media_session", R"({"state":[true,false,"Second"]})", std::nullopt },
        { "window_set_aspect", R"({"ratio":1.7777})", std::nullopt },
        { "window_set_aspect", R"({"ratio":null})", std::nullopt },
        { "window_set_aspect", R"({})", std::nullopt },
        { "window_set_aspect", R"({"ratio":"16:9"})",
            "invalid args `ratio` for command `window_set_aspect`" },
        { "window_traffic_lights", R"({"visible":false})", std::nullopt },
        { "window_traffic_lights", R"({})", "invalid args `visible` for command `window_traffic_lights`" },
        { "window_traffic_lights", R"({"visible":"no"})", "invalid args `visible`" },
        { "window_overlay_title_bar", R"({})", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        const auto answer = call(c.name, json::parse(c.args), window);
        if (c.rejection) {
            // A row with the wrong outcome ends the test here, because the totals after the loop
            // only hold if each row did as listed.
            ASSERT_FALSE(answer.ok) << answer.json_text;
            EXPECT_TRUE(answer.text().starts_with(*c.rejection)) << answer.text();
        } else {
            ASSERT_TRUE(answer.ok) << answer.json_text;
            EXPECT_EQ(answer.json_text, "null");
        }
    }
    // Of the five media_session rows two arrive: the two unreadable states and the call without
    // `state` leave no title behind.
    EXPECT_EQ(shell->media, (std::vector<std::string> { "First", "Second" }));
    // Three of the four aspect rows arrive. A missing `ratio` counts as null, giving the second
    // empty entry, and "16:9" is refused before the shell is asked.
    EXPECT_EQ(shell->ratios, (std::vector<std::optional<double>> { 1.7777, std::nullopt, std::nullopt }));
    // Both capabilities are true with a desktop in the registry; the empty registry further down
    // gives false for both.
    EXPECT_EQ(call("shell_capabilities", json::object(), window).value(),
        json({ { "settingsMenu", true }, { "mediaSession", true } }));

    // The label comes from the call context, not from the arguments, and the shell's own error
    // text reaches the caller unchanged.
    const auto other = call("window_set_aspect", { { "ratio", 2 } }, { &states, nullptr, "pip" });
    EXPECT_EQ(other.text(), "window handle: no window labelled \"pip\"");

    // Without a window (vexa-dev, the core alone) the window requests are stand-ins.
    commands::StateRegistry bare;
    for (const char* name : { "window_set_aspect", "window_overlay_title_bar", "media_session" }) {
        SCOPED_TRACE(name);
        // media_session rejects a call without `state`, so it needs a readable one even when there
        // is no desktop to receive it.
        const json args = std::string_view(name) == "media_session"
            ? json { { "state", { { "active", false }, { "playing", false }, { "title", "" } } } }
            : json::object();
        EXPECT_EQ(call(name, args, { &bare, nullptr, "" }).json_text, "null");
    }
    EXPECT_EQ(call("shell_capabilities", json::object(), { &bare, nullptr, "" }).value(),
        json({ { "settingsMenu", false }, { "mediaSession", false } }));
}

// Temporary XDG folders with one desktop handler for web links and folders, which appends
// each address it is started with to a file. Nothing of the user's own applications is seen.
class RecordingHandler {
public:
    explicit RecordingHandler(bool registered)
        : m_data("XDG_DATA_HOME", (m_root.path() / "data").string())
        , m_data_dirs("XDG_DATA_DIRS", (m_root.path() / "data").string())
        , m_config("XDG_CONFIG_HOME", (m_root.path() / "config").string())
        , m_config_dirs("XDG_CONFIG_DIRS", (m_root.path() / "config").string())
        , m_state("XDG_STATE_HOME", (m_root.path() / "state").string())
    {
        // Unregistered, the variables still point into the temporary root, where no application is
        // described, so a lookup finds no handler.
        if (!registered)
            return;
        const fs::path script = m_root.path() / "record.sh";
        // Appends rather than overwrites, since several handler processes may write to the same
        // file.
        test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_file().string() + "'\n");
        // The desktop entry starts the script directly by its path, which needs the execute
        // permission.
        fs::permissions(script, fs::perms::owner_all);
        // `%u` is replaced by a single address, which the script sees as its first argument.
        test::write_file(m_root.path() / "data" / "applications" / "vexa-test-opener.desktop",
            "[Desktop Entry]\nType=Application\nName=Recording opener\nExec=" + script.string()
                + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n");
        // Names the entry as the default for each of the three types, so the choice does not rest
        // on the MimeType line alone.
        test::write_file(m_root.path() / "config" / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=vexa-test-opener.desktop\n"
            "x-scheme-handler/https=vexa-test-opener.desktop\ninode/directory=vexa-test-opener.desktop\n");
    }

    fs::path record_file() const { return m_root.path() / "opened.txt"; }

    // The addresses recorded once `count` arrived, or what there was at the deadline.
    std::vector<std::string> wait_for(std::size_t count) const
    {
        std::vector<std::string> lines;
        // The handlers are separate processes that report nothing back, so the file is polled. At
        // the deadline the short list is returned, and the caller's comparison shows what is
        // missing instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            // Each round reads the whole file again, so lines from the round before must go or
            // they would be counted twice.
            lines.clear();
            std::istringstream in(test::read_file(record_file()));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= count || std::chrono::steady_clock::now() > deadline)
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    // Must stay the first member: the variables below build their paths from it. Destruction runs
    // in reverse, so they are gone before the folder is.
    test::TempDir m_root;
    test::ScopedEnv m_data, m_data_dirs, m_config, m_config_dirs, m_state;
};

TEST(ShellCommands, OpenExternalTakesOnlyWebLinksAndStartsTheDefaultHandler)
{
    // Built before any call, because its constructor redirects the variables that decide which
    // handler is found.
    RecordingHandler handler(true);
    struct Case {
        std::string url;
        std::optional<std::string> rejection;
    };
    const Case cases[] = {
        { "mailto:someone@example.com", "only web links can be opened" },
        { "file:///etc/passwd", "only web links can be opened" },
        { "HTTPS://127.0.0.1:9/upper", "only web links can be opened" },
        { " https://127.0.0.1:9/space", "only web links can be opened" },
        { "", "only web links can be opened" },
        { "https:/127.0.0.1", "only web links can be opened" },
        { "https://127.0.0.1:9/a b", "invalid link" },
        { "http://127.0.0.1:9/%zz", "invalid link" },
        { "https://[::1/", "invalid link" },
        { "https://127.0.0.1:9/caf\xc3\xa9", "invalid link" },
        { "https://127.0.0.1:9/trailer?id=7", std::nullopt },
        { "http://127.0.0.1:9/", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto answer = call("open_external", { { "url", c.url } });
        if (c.rejection) {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text(), *c.rejection);
        } else {
            EXPECT_TRUE(answer.ok) << answer.json_text;
        }
    }
    EXPECT_FALSE(call("open_external", { { "url", 5 } }).ok);

    // The log folder is made when missing and opened as a folder.
    ASSERT_FALSE(fs::exists(util::log_dir()));
    EXPECT_TRUE(call("diag_open_logs", json::object()).ok);
    EXPECT_TRUE(fs::is_directory(util::log_dir()));

    // Each handler is its own process: their order is not the calls' order. A local folder
    // reaches the handler as its path.
    auto opened = handler.wait_for(3);
    // Sorting gives a fixed order: the folder's path starts with a slash, which sorts before "h",
    // and "http:" sorts before "https" because the colon is below "s".
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened,
        (std::vector<std::string> {
            util::log_dir().string(), "http://127.0.0.1:9/", "https://127.0.0.1:9/trailer?id=7" }));
}

TEST(ShellCommands, WithoutAHandlerLinksAndTheLogFolderFailWithTheirTexts)
{
    // The folders are still redirected, so an opener installed on the machine cannot make these
    // calls succeed.
    RecordingHandler none(false);
    EXPECT_EQ(call("open_external", { { "url", "https://127.0.0.1:9/" } }).text(), "could not open the link");
    // The folder's failure names its path, while the link's failure above leaves the address out.
    EXPECT_EQ(call("diag_open_logs", json::object()).text(), "could not open " + util::log_dir().string());
}

TEST(ShellCommands, DiagCrashesAnswersTheReportsAfterLastSeen)
{
    test::ScopedXdg xdg;
    // The number in the file name is the report's time, and the summary is the text after "Panic:
    // ", wherever that line stands in the file.
    test::write_file(xdg.log_dir() / "crash-300.txt", "Version: 1.0.4\nPanic: out of memory\n");
    test::write_file(xdg.log_dir() / "crash-100.txt", "Panic: old\n");
    test::write_file(xdg.log_dir() / "crash-200.txt", "no marker\n");
    test::write_file(xdg.log_dir() / "crash-2x0.txt", "Panic: malformed name\n");

    // The limit is exclusive: with 100 as last seen, crash-100 is left out and 200 and 300 remain.
    // A name whose middle is not a number is skipped.
    const auto answer = call("diag_crashes", { { "lastSeen", 100 } });
    ASSERT_TRUE(answer.ok) << answer.json_text;
    const std::string folder = xdg.log_dir().string();
    // The raw text is compared, so key order counts as well as the values. Reports come oldest
    // first although 300 was written first, and one without a marker is still listed, with an
    // empty summary.
    EXPECT_EQ(answer.json_text,
        R"([{"file":")" + folder + R"(/crash-200.txt","time":200,"summary":""},{"file":")" + folder
            + R"(/crash-300.txt","time":300,"summary":"out of memory"}])");
    for (const char* bad :
        { R"({})", R"({"lastSeen":1.5})", R"({"lastSeen":"100"})", R"({"lastSeen":null})" }) {
        SCOPED_TRACE(bad);
        // A missing, fractional, quoted or null value is refused in the same way; there is no
        // default that would list all reports.
        EXPECT_TRUE(call("diag_crashes", json::parse(bad))
                        .text()
                        .starts_with("invalid args `lastSeen` for command `diag_crashes`"));
    }
}

} // namespace
} // namespace vexa::app
