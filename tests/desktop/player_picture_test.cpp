// What the page's player shows in its picture, in the real window under Xvfb: subtitles of
// the corner mini player sized by its picture and lying inside it, plain and styled alike; and
// the player's background, not the last picture of the item before, while another connects.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app_runner.h"
#include "page_phases.h"
#include "screen_probe.h"
#include "test_support.h"

namespace vexa::test {
namespace {

// The script's start: the page's player, once it is ready.
constexpr std::string_view PRELUDE = R"js(
await pageReady;
await until(() => window.__vexa_page?.player?.ready, 120000);
const { player, play } = window.__vexa_page;
)js";

std::string script_with(const nlohmann::json& values, std::string_view body)
{
    std::string script;
    for (const auto& [name, value] : values.items())
        script += "const " + name + " = " + value.dump() + ";\n";
    return script + std::string(PRELUDE) + std::string(body);
}

// The subtitles' own yellow, over the blue picture and its black outline.
bool yellowish(Pixel pixel)
{
    return pixel[0] > 170 && pixel[1] > 170 && pixel[2] < 120;
}

struct Box {
    int left = 0;
    int top = 0;
    int right = -1; // inclusive; right < left when nothing was found
    int bottom = -1;
    int pixels = 0;
};

// The box of the subtitle's pixels within a region of the window (the page is opaque, and
// may show yellow, everywhere else).
struct Region {
    int x = 0;
    int y = 0;
    int width = 1280;
    int height = 760;
};

Box subtitle_box(const Screen& screen, Region region)
{
    Box box { 1 << 20, 1 << 20, -1, -1, 0 };
    for (int y = region.y; y < region.y + region.height; ++y) {
        for (int x = region.x; x < region.x + region.width; ++x) {
            if (!yellowish(screen.at(x, y)))
                continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
            ++box.pixels;
        }
    }
    return box;
}

// What is wrong with the subtitle of a screen for the mini picture at `mini` (the page's
// rectangle): empty when it lies inside the picture, clear of its edges where the page cuts
// it off, in its lower half and sized by it.
std::string subtitle_outside(const Screen& screen, const nlohmann::json& mini)
{
    if (!mini.is_object())
        return "no mini picture";
    const int x = mini.value("x", 0), y = mini.value("y", 0), width = mini.value("width", 0),
              height = mini.value("height", 0);
    const Box box = subtitle_box(screen, { x, y, width, height });
    std::vector<std::string> problems;
    if (box.pixels <= 30)
        problems.push_back("hardly any subtitle");
    else {
        if (box.left <= x || box.right >= x + width - 1)
            problems.push_back("wider than the picture");
        if (box.top <= y + height / 2)
            problems.push_back("above the picture's lower half");
        if (box.bottom >= y + height - 1)
            problems.push_back("below the picture");
        // At a full window's size a line would take a third of the mini picture.
        if (box.bottom - box.top + 1 >= height / 6)
            problems.push_back("sized by the window");
    }
    if (problems.empty())
        return {};
    return fmt::format("{}: subtitle ({}, {})-({}, {}) with {} pixels, picture {}x{} at ({}, {})",
        fmt::join(problems, ", "), box.left, box.top, box.right, box.bottom, box.pixels, width, height, x, y);
}

TEST(PlayerPicture, MiniPlayerSubtitlesKeepToItsPicture)
{
    ScopedXdg xdg;
    TempDir work;
    // A blue clip, and a plain and a styled subtitle file, both yellow, whose cue runs through
    // the whole clip.
    write_file(work.path() / "plain.srt",
        "1\n00:00:00,000 --> 00:01:00,000\n<font color=\"#ffff00\">Hello friends</font>\n\n");
    write_file(work.path() / "styled.ass",
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
        "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
        "Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,sans,20,&H0000FFFF,&H0000FFFF,&H00000000,&H00000000,"
        "0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:00.00,0:01:00.00,Default,,0,0,0,,Hello friends\n");
    const auto clip = make_clip(own_media_folder(), "blue.mkv", "blue", 60);
    const nlohmann::json values = { { "CLIP", clip.string() },
        { "FILES", { (work.path() / "plain.srt").string(), (work.path() / "styled.ass").string() } } };
    AppRun app(work, script_with(values, R"js(
await play({ url: CLIP, title: 'Subtitled' });
await until(() => player.timePos > 0.5, 120000);
await player.minimize();
await until(() => player.miniRect !== null && document.querySelector('main.content.video-hole') !== null,
    120000);
if (!player.paused) await player.togglePause();
for (const [index, name] of ['plain', 'styled'].entries()) {
    await invoke('player_command', { id: player.id, args: ['sub-add', FILES[index], 'select'] });
    // The clip's own captions may be listed too (libmpv finds them as they come): the wait is
    // for the files added here, the newest of them selected.
    await until(() => {
        const added = player.subTracks.filter((track) => track.external);
        return added.length === index + 1 && player.sid === added[index].id;
    }, 120000);
    await log('mini-' + name + ' ' + JSON.stringify(player.miniRect));
    await phase(name);
}
await log('done');
)js"));

    // The shot waits for what is asserted: the page and the picture are painted a while after
    // the script gets to a phase, and the page may show yellow of its own anywhere around the
    // mini player, so yellow near it says nothing of where the subtitle is.
    const auto shoot = [&](const std::string& name) {
        return shoot_phase(app, work, name, "picture-mini-" + name, std::chrono::seconds(300),
            [&](const Screen& s) { return subtitle_outside(s, logged_value(app, "mini-" + name)).empty(); });
    };
    const Screen plain = shoot("plain");
    const Screen styled = shoot("styled");
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(300))) << app.log();
    app.terminate();
    (void)app.wait_exit();

    for (const auto& [name, screen] : { std::pair { "plain", &plain }, std::pair { "styled", &styled } }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(subtitle_outside(*screen, logged_value(app, std::string("mini-") + name)), "") << app.log();
    }
}

// A loopback stream that connects and never gets going: it answers with a header, then one
// byte each half second, so the player keeps waiting for enough of it to start (a silent one
// would fail after the network time-out, and a failed load shows no picture either way).
class TricklingStream {
public:
    TricklingStream()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0
            || listen(m_socket, 16) != 0
            || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~TricklingStream()
    {
        if (m_thread.joinable()) {
            m_thread.request_stop();
            m_thread.join();
        }
        if (m_socket >= 0)
            close(m_socket);
    }
    TricklingStream(const TricklingStream&) = delete;
    TricklingStream& operator=(const TricklingStream&) = delete;

    int port() const { return m_port; }

private:
    void serve(const std::stop_token& stop)
    {
        constexpr std::string_view HEADER = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n";
        std::vector<int> clients;
        while (!stop.stop_requested()) {
            pollfd listening { m_socket, POLLIN, 0 };
            if (poll(&listening, 1, 500) > 0) {
                const int client = accept(m_socket, nullptr, nullptr);
                if (client >= 0) {
                    (void)send(client, HEADER.data(), HEADER.size(), MSG_NOSIGNAL);
                    clients.push_back(client);
                }
            }
            for (const int client : clients)
                (void)send(client, "\x47", 1, MSG_NOSIGNAL);
        }
        for (const int client : clients)
            close(client);
    }

    int m_socket = -1;
    int m_port = 0;
    std::jthread m_thread;
};

TEST(PlayerPicture, AnotherItemShowsTheBackgroundUntilItsFirstFrame)
{
    ScopedXdg xdg;
    TempDir work;
    TricklingStream stalling;
    ASSERT_NE(stalling.port(), 0);
    const auto red = make_clip(own_media_folder(), "red.mkv", "red", 60);
    const auto blue = make_clip(own_media_folder(), "blue.mkv", "blue", 60);
    const nlohmann::json values = { { "RED", red.string() }, { "BLUE", blue.string() },
        { "STALL", fmt::format("http://127.0.0.1:{}/stall.ts", stalling.port()) } };
    AppRun app(work, script_with(values, R"js(
const title = () => document.querySelector('.player-overlay .bar.top .title')?.textContent ?? null;
// The controls stay up for the whole test: the title is read from their bar, and on a loaded
// machine the default fade can come before the read. Set once the start has read the stored
// settings, which would otherwise replace it.
await until(() => window.__vexa_page.app.ready, 120000);
await window.__vexa_page.settings.updateSettings({ controlsHideSeconds: 600 });
const show = async (url, name) => {
    await play({ url, title: name });
    player.controlsVisible = true;
    await until(() => title() === name, 120000);
};
await show(RED, 'Red TV');
await until(() => player.timePos > 0.5, 120000);
await phase('red');
await show(STALL, 'Stall TV');
await log('stall ' + JSON.stringify({ title: title(), timePos: player.timePos }));
await phase('stall');
await show(BLUE, 'Blue TV');
await until(() => player.timePos > 0.5, 120000);
await phase('blue');
await log('done');
)js"));

    // A point of the picture clear of the bars, their shade and the centre's messages.
    const int x = 200, y = 400;
    const Pixel video_red { 254, 0, 0 }, video_blue { 0, 0, 254 }, background { 11, 12, 16 };
    // Each shot waits for its colour as closely as it is held to it below.
    constexpr int BACKGROUND_TOLERANCE = 12;
    const auto shot = [&](const std::string& name, Pixel wanted, int tolerance = 40) {
        return shoot_phase(app, work, name, "picture-" + name, std::chrono::seconds(300),
            [&](const Screen& s) { return near(s.at(x, y), wanted, tolerance); });
    };
    const Screen first = shot("red", video_red);
    const Screen connecting = shot("stall", background, BACKGROUND_TOLERANCE);
    const Screen next = shot("blue", video_blue);
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(300))) << app.log();
    app.terminate();
    (void)app.wait_exit();

    EXPECT_TRUE(near(first.at(x, y), video_red));
    EXPECT_EQ(logged_value(app, "stall")["title"], "Stall TV");
    // Under the new name, the background: not the red of the channel before.
    EXPECT_TRUE(near(connecting.at(x, y), background, BACKGROUND_TOLERANCE)) << fmt::format(
        "({}, {}, {})", connecting.at(x, y)[0], connecting.at(x, y)[1], connecting.at(x, y)[2]);
    EXPECT_TRUE(near(next.at(x, y), video_blue));
}

} // namespace
} // namespace vexa::test
