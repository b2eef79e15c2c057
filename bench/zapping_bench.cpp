// Zapping through the page: the real application plays one of a few loopback HLS channels
// full window, the X server gets the key that the player takes for the next (↓) or previous
// (↑) channel, and the bench times how long the new channel takes to show. In the same run,
// bare libmpv in one handle loads the same streams in the same order.
//
// The channels: five live HLS streams made with ffmpeg at start (640x360 H.264 at 25 fps with
// an AAC tone, a colour each, 1 s segments), served by a loopback server as a sliding live
// window, listed in an M3U playlist that vexa-dev imports into a fresh data folder with
// playlist_add and sync_start before the application starts on it. The page plays the first
// channel of the playlist's one group; the rounds then go down the group to its last channel
// and back up, again and again, holding each channel 2 s after its first frame.
//
// What is timed, each round, in milliseconds of the wall clock (CLOCK_REALTIME, which the
// page's Date.now() reads too):
//   key        the bench stamps the clock, then sends the key press and release with XTest;
//   keydown    the page's capturing keydown listener on window sees the key;
//   load sent  the page posts player_load to the core;
//   start-file, playback-restart
//              the page receives libmpv's events for the new file from the core (forwarded
//              by the player's event thread; playback-restart is libmpv's "first frame
//              decoded and playback started" after a load);
//   on screen  the bench, polling the X screen's centre pixel every 2 ms, first sees the new
//              channel's colour: the frame drawn by the window's video view, on screen.
// Two floors, each one libmpv handle in this process, timed from its loadfile command (steady
// clock) to its own start-file and playback-restart events, stamped by a thread that waits on
// its events, and to the first frame that its render context draws with the new colour at the
// centre:
//   bare   vo=libmpv with a software render context at the window's 1280x720, hwdec=auto-safe
//          and the audio outputs that the window's player asks for, nothing else;
//   gl     the application's own make-up: its start options, output options and observed
//          properties, the properties it sets before each load and the unpause after it, and
//          an OpenGL render context (as the window's video view makes, with advanced control)
//          drawing into an offscreen 1280x720 surface of the same X display, read back at the
//          centre. What it leaves out of the window's path is GTK's own composition of the
//          video view with the page.
// Half of the floors' rounds run before the application starts and half after it has ended,
// so that neither side plays while the other is timed and a drift of the machine's load falls
// on all three.
//
// The ratios that matter: page key → on screen ÷ each floor's loadfile → first frame (aim
// ≤ 1.5 against the gl floor). Every round's figures are printed, and flushed, as they come,
// so that a run that ends early keeps what it measured.
// Needs an X display:
//
//     xvfb-run -a -s "-screen 0 1600x1000x24" build/vexa_zapping_bench [rounds]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_runner.h"
#include "fakes/fake_http_server.h"
#include "fakes/vexa_dev_run.h"
#include "player/headless_video_host.h"
#include "player/mpv_handle.h"
#include "player/player_create.h"
#include "player/player_load.h"
#include "player/player_registry.h"
#include "player/video_host.h"
#include "test_support.h"

// Last: Xlib defines macros (None, True, Status) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <mpv/render_gl.h>

namespace {

using namespace vexa;
using Json = nlohmann::json;
using Rgb = std::array<int, 3>;

struct Channel {
    const char* name;
    const char* colour; // as ffmpeg reads it
    Rgb rgb;
    int tone; // Hz
};

constexpr Channel CHANNELS[] = {
    { "Red", "0xff0000", { 255, 0, 0 }, 440 },
    { "Green", "0x00ff00", { 0, 255, 0 }, 550 },
    { "Blue", "0x0000ff", { 0, 0, 255 }, 660 },
    { "Yellow", "0xffff00", { 255, 255, 0 }, 770 },
    { "Magenta", "0xff00ff", { 255, 0, 255 }, 880 },
};
constexpr int CHANNEL_COUNT = std::size(CHANNELS);
constexpr int STREAM_SECONDS = 60; // the live window wraps round after this
constexpr int LIVE_WINDOW = 6; // segments in each live playlist
constexpr auto HOLD = std::chrono::milliseconds(2000);
constexpr auto ROUND_CEILING = std::chrono::seconds(30);
constexpr int FRAME_WIDTH = 1280, FRAME_HEIGHT = 720;

double wall_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool near(const Rgb& pixel, const Rgb& wanted)
{
    for (int i = 0; i < 3; ++i) {
        if (std::abs(pixel[i] - wanted[i]) > 60)
            return false;
    }
    return true;
}

std::string load_average()
{
    auto text = test::read_file("/proc/loadavg");
    auto fields = text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
    return fields.empty() ? "unknown" : fields;
}

// One round's plan: the key, and the channel it must bring.
struct Step {
    bool down;
    int from;
    int to;
};

// Down the group to its last channel and back up to the first, as often as the rounds allow.
std::vector<Step> plan(int rounds)
{
    std::vector<Step> steps;
    int at = 0;
    bool down = true;
    while (static_cast<int>(steps.size()) < rounds) {
        if ((down && at == CHANNEL_COUNT - 1) || (!down && at == 0))
            down = !down;
        const int to = down ? at + 1 : at - 1;
        steps.push_back({ down, at, to });
        at = to;
    }
    return steps;
}

// ---- The channels ----

bool make_streams(const std::filesystem::path& dir)
{
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        auto folder = dir / fmt::format("c{}", i);
        std::filesystem::create_directories(folder);
        auto command = fmt::format(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c={}:size=640x360:rate=25 "
            "-f lavfi -i sine=frequency={}:sample_rate=48000 -t {} -c:v libx264 -preset ultrafast "
            "-g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -b:a 64k -f hls -hls_time 1 "
            "-hls_list_size 0 -hls_segment_filename '{}/seg%d.ts' '{}/index.m3u8'",
            CHANNELS[i].colour, CHANNELS[i].tone, STREAM_SECONDS, folder.string(), folder.string());
        if (std::system(command.c_str()) != 0)
            return false;
    }
    return true;
}

// A live playlist whose window moves on one segment a second from `origin`; the segments
// repeat after STREAM_SECONDS, marked as a discontinuity.
std::string live_playlist(std::chrono::steady_clock::time_point origin)
{
    const auto elapsed
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - origin);
    const long newest = static_cast<long>(elapsed.count()) + LIVE_WINDOW;
    const long first = newest - LIVE_WINDOW + 1;
    std::string text = fmt::format(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:{}\n", first);
    for (long k = first; k <= newest; ++k) {
        if (k > 0 && k % STREAM_SECONDS == 0)
            text += "#EXT-X-DISCONTINUITY\n";
        text += fmt::format("#EXTINF:1.000000,\nseg{}.ts\n", k % STREAM_SECONDS);
    }
    return text;
}

void serve_channels(test::FakeHttpServer& server, const std::filesystem::path& dir)
{
    const auto origin = std::chrono::steady_clock::now();
    std::string m3u = "#EXTM3U\n";
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        const auto prefix = fmt::format("/c{}/", i);
        for (int k = 0; k < STREAM_SECONDS; ++k) {
            server.route(prefix + fmt::format("seg{}.ts", k),
                test::FakeReply { .body = test::read_file(dir / fmt::format("c{}/seg{}.ts", i, k)),
                    .content_type = "video/mp2t" });
        }
        server.route(prefix + "live.m3u8", [origin](const test::FakeRequest&) {
            return test::FakeReply { .body = live_playlist(origin),
                .content_type = "application/vnd.apple.mpegurl" };
        });
        m3u += fmt::format("#EXTINF:-1 tvg-id=\"zap{}\" group-title=\"Zap\",{}\n{}\n", i, CHANNELS[i].name,
            server.url(prefix + "live.m3u8"));
    }
    server.route("/zap.m3u", test::FakeReply::text(m3u));
}

// playlist_add and sync_start through vexa-dev on the data folder of the current XDG folders.
std::optional<std::int64_t> import_playlist(const test::TempDir& scratch, const std::string& url)
{
    const Json playlist = { { "playlist", { { "name", "Zap" }, { "type", "M3U" }, { "url", url } } } };
    auto added = test::run_vexa_dev(scratch, { "invoke", "playlist_add", playlist.dump() });
    if (added.exit_code != 0) {
        std::fprintf(stderr, "playlist_add: %s\n", added.err.c_str());
        return std::nullopt;
    }
    const std::int64_t id = std::stoll(added.out);
    auto sync
        = test::run_vexa_dev(scratch, { "invoke", "sync_start", Json({ { "playlistId", id } }).dump() });
    if (sync.exit_code != 0 || sync.out != "true\n") {
        std::fprintf(stderr, "sync_start: %s\n", sync.err.c_str());
        return std::nullopt;
    }
    return id;
}

// ---- Bare libmpv ----

std::string ms(double value)
{
    return value < 0 ? std::string("-") : fmt::format("{:.0f}", value);
}

struct BareRound {
    double start_file = -1, restart = -1, frame = -1;
};

// The floors: software drawing with libmpv's defaults, or the application's options and its
// OpenGL drawing.
enum class Floor { Bare, Gl };

const char* floor_name(Floor floor)
{
    return floor == Floor::Bare ? "bare" : "gl";
}

// An OpenGL context of the X display's EGL, current on the thread that made it, drawing into
// an offscreen surface of the frame's size.
class OffscreenGl {
public:
    OffscreenGl()
    {
        m_display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // Mesa's connection to the X server fails now and then (xcb_connect) on a server that
        // is up; another try gets it.
        bool initialized = false;
        for (int attempt = 0; attempt < 5 && m_display != EGL_NO_DISPLAY && !initialized; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            initialized = eglInitialize(m_display, nullptr, nullptr);
        }
        if (m_display == EGL_NO_DISPLAY || !initialized) {
            m_failure = fmt::format("eglInitialize: EGL error {:#x}", eglGetError());
            m_display = EGL_NO_DISPLAY;
            return;
        }
        eglBindAPI(EGL_OPENGL_API);
        const EGLint wanted[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE };
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(m_display, wanted, &config, 1, &count) || count < 1) {
            m_failure = fmt::format("eglChooseConfig: EGL error {:#x}, {} configs", eglGetError(), count);
            return;
        }
        const EGLint size[] = { EGL_WIDTH, FRAME_WIDTH, EGL_HEIGHT, FRAME_HEIGHT, EGL_NONE };
        m_surface = eglCreatePbufferSurface(m_display, config, size);
        if (m_surface == EGL_NO_SURFACE) {
            m_failure = fmt::format("eglCreatePbufferSurface: EGL error {:#x}", eglGetError());
            return;
        }
        // A core profile, as the window's GL areas have; any context where there is none.
        const EGLint core[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE };
        m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, core);
        if (m_context == EGL_NO_CONTEXT)
            m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, nullptr);
        if (m_context == EGL_NO_CONTEXT) {
            m_failure = fmt::format("eglCreateContext: EGL error {:#x}", eglGetError());
            return;
        }
        m_ready = eglMakeCurrent(m_display, m_surface, m_surface, m_context);
        if (!m_ready)
            m_failure = fmt::format("eglMakeCurrent: EGL error {:#x}", eglGetError());
    }

    ~OffscreenGl()
    {
        if (m_display == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_context != EGL_NO_CONTEXT)
            eglDestroyContext(m_display, m_context);
        if (m_surface != EGL_NO_SURFACE)
            eglDestroySurface(m_display, m_surface);
    }

    OffscreenGl(const OffscreenGl&) = delete;
    OffscreenGl& operator=(const OffscreenGl&) = delete;

    bool ready() const { return m_ready; }
    // Why the context could not be made (empty when ready).
    const std::string& failure() const { return m_failure; }

    static void* proc_address(void*, const char* name)
    {
        return reinterpret_cast<void*>(eglGetProcAddress(name));
    }

private:
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
    bool m_ready = false;
    std::string m_failure;
};

class BareMpv {
public:
    BareMpv(const std::shared_ptr<const player::Libmpv>& library, Floor floor)
        : m_mpv(*library)
        , m_render(*library->render)
        , m_floor(floor)
        , m_surface(static_cast<std::size_t>(FRAME_WIDTH) * FRAME_HEIGHT * 4)
    {
        const player::Libmpv& mpv = *library;
        // Made as every core of the application is made: without libmpv's built-in scripts.
        m_core = *player::create_mpv_handle(library);
        m_handle = m_core.handle;
        if (floor == Floor::Gl) {
            // What the window's player sets before libmpv starts, in its order.
            const player::MpvHandle& core = m_core;
            for (const auto& option : player::start_options())
                (void)player::mpv_set_option_string_checked(core, option.name, option.value);
            (void)player::set_libmpv_output_options(core,
                { .hwdec = "auto-safe",
                    .audio_output = "pipewire,pulse,alsa",
                    .audio_output_fallback = "alsa" });
            mpv.mpv_set_option_string(m_handle, "msg-level", "all=error");
            mpv.mpv_initialize(m_handle);
            std::uint64_t row = 0;
            for (const auto& name : player::observed_properties())
                mpv.mpv_observe_property(m_handle, ++row, std::string(name).c_str(), MPV_FORMAT_NODE);
        } else {
            for (auto [name, value] : { std::pair { "vo", "libmpv" }, { "hwdec", "auto-safe" },
                     { "ao", "pipewire,pulse,alsa" }, { "config", "no" }, { "terminal", "no" },
                     { "idle", "yes" }, { "msg-level", "all=error" } })
                mpv.mpv_set_option_string(m_handle, name, value);
            mpv.mpv_initialize(m_handle);
        }
        if (floor == Floor::Gl) {
            mpv_opengl_init_params gl { &OffscreenGl::proc_address, nullptr };
            char api[] = MPV_RENDER_API_TYPE_OPENGL;
            int advanced = 1;
            mpv_render_param create[] = { { MPV_RENDER_PARAM_API_TYPE, api },
                { MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl },
                { MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced }, { MPV_RENDER_PARAM_INVALID, nullptr } };
            m_render.mpv_render_context_create(&m_context, m_handle, create);
        } else {
            char api[] = MPV_RENDER_API_TYPE_SW;
            mpv_render_param create[]
                = { { MPV_RENDER_PARAM_API_TYPE, api }, { MPV_RENDER_PARAM_INVALID, nullptr } };
            m_render.mpv_render_context_create(&m_context, m_handle, create);
        }
        m_render.mpv_render_context_set_update_callback(
            m_context,
            [](void* data) {
                auto* self = static_cast<BareMpv*>(data);
                std::lock_guard lock(self->m_mutex);
                self->m_update = true;
                self->m_changed.notify_all();
            },
            this);
        m_events = std::thread([this] { event_loop(); });
    }

    ~BareMpv()
    {
        m_quit = true;
        m_mpv.mpv_wakeup(m_handle);
        m_events.join();
        m_render.mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
        m_render.mpv_render_context_free(m_context);
        player::close_and_destroy_handle(m_core);
    }

    BareMpv(const BareMpv&) = delete;
    BareMpv& operator=(const BareMpv&) = delete;

    // Loads the address in place of what plays and waits for the first frame whose centre
    // has the colour; the times are from the loadfile command.
    BareRound load(const std::string& url, const Rgb& colour)
    {
        {
            std::lock_guard lock(m_mutex);
            m_round = BareRound {};
            m_started = false;
            m_loaded_at = std::chrono::steady_clock::now();
        }
        if (m_floor == Floor::Gl) {
            // What the window's player sets before each load of a live channel.
            const player::LoadOptions live { .live = true };
            const std::string cache = player::number_text(player::cache_seconds(live));
            m_mpv.mpv_set_property_string(
                m_handle, "user-agent", std::string(player::DEFAULT_USER_AGENT).c_str());
            mpv_node_list no_items {};
            mpv_node headers { .u = { .list = &no_items }, .format = MPV_FORMAT_NODE_ARRAY };
            m_mpv.mpv_set_property(m_handle, "http-header-fields", MPV_FORMAT_NODE, &headers);
            m_mpv.mpv_set_property_string(m_handle, "referrer", "");
            m_mpv.mpv_set_property_string(m_handle, "cache-secs", cache.c_str());
            m_mpv.mpv_set_property_string(m_handle, "demuxer-readahead-secs", cache.c_str());
        }
        const char* command[] = { "loadfile", url.c_str(), "replace", nullptr };
        m_mpv.mpv_command(m_handle, command);
        if (m_floor == Floor::Gl) {
            int playing = 0;
            m_mpv.mpv_set_property(m_handle, "pause", MPV_FORMAT_FLAG, &playing);
        }
        const auto deadline = m_loaded_at + ROUND_CEILING;
        while (draw_until(deadline)) {
            if (near(m_centre, colour)) {
                std::lock_guard lock(m_mutex);
                m_round.frame = since_load();
                break;
            }
        }
        // Playback-restart may come just after the frame; it is waited for too.
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, deadline, [&] { return m_round.restart >= 0; });
        return m_round;
    }

    // Goes on drawing what plays, as a window would.
    void hold(std::chrono::milliseconds length)
    {
        const auto until = std::chrono::steady_clock::now() + length;
        while (draw_until(until)) { }
    }

private:
    double since_load() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_loaded_at)
            .count();
    }

    // Draws the next frame; false when the deadline passed first.
    bool draw_until(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (!m_changed.wait_until(lock, deadline, [&] { return m_update; }))
                    return false;
                m_update = false;
            }
            if (!(m_render.mpv_render_context_update(m_context) & MPV_RENDER_UPDATE_FRAME))
                continue;
            if (m_floor == Floor::Gl) {
                mpv_opengl_fbo target { 0, FRAME_WIDTH, FRAME_HEIGHT, 0 };
                int flip = 1;
                int block = 0;
                mpv_render_param draw[] = { { MPV_RENDER_PARAM_OPENGL_FBO, &target },
                    { MPV_RENDER_PARAM_FLIP_Y, &flip }, { MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block },
                    { MPV_RENDER_PARAM_INVALID, nullptr } };
                m_render.mpv_render_context_render(m_context, draw);
                m_render.mpv_render_context_report_swap(m_context);
                std::uint8_t pixel[4] = {};
                glReadPixels(FRAME_WIDTH / 2, FRAME_HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
                m_centre = { pixel[0], pixel[1], pixel[2] };
                return true;
            }
            int size[] = { FRAME_WIDTH, FRAME_HEIGHT };
            std::size_t stride = FRAME_WIDTH * 4;
            char format[] = "rgb0";
            mpv_render_param draw[] = { { MPV_RENDER_PARAM_SW_SIZE, size },
                { MPV_RENDER_PARAM_SW_FORMAT, format }, { MPV_RENDER_PARAM_SW_STRIDE, &stride },
                { MPV_RENDER_PARAM_SW_POINTER, m_surface.data() }, { MPV_RENDER_PARAM_INVALID, nullptr } };
            m_render.mpv_render_context_render(m_context, draw);
            const std::uint8_t* centre
                = m_surface.data() + ((FRAME_HEIGHT / 2) * FRAME_WIDTH + FRAME_WIDTH / 2) * 4;
            m_centre = { centre[0], centre[1], centre[2] };
            return true;
        }
    }

    void event_loop()
    {
        while (!m_quit) {
            const mpv_event* event = m_mpv.mpv_wait_event(m_handle, -1);
            if (event == nullptr || event->event_id == MPV_EVENT_SHUTDOWN)
                break;
            std::lock_guard lock(m_mutex);
            if (event->event_id == MPV_EVENT_START_FILE && !m_started) {
                m_started = true;
                m_round.start_file = since_load();
            } else if (event->event_id == MPV_EVENT_PLAYBACK_RESTART && m_started && m_round.restart < 0) {
                m_round.restart = since_load();
                m_changed.notify_all();
            }
        }
    }

    const player::Libmpv& m_mpv;
    const player::RenderApi& m_render;
    Floor m_floor;
    player::MpvHandle m_core;
    mpv_handle* m_handle = nullptr;
    mpv_render_context* m_context = nullptr;
    std::vector<std::uint8_t> m_surface;
    Rgb m_centre {};
    std::thread m_events;
    std::atomic<bool> m_quit = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_update = false;
    bool m_started = false;
    BareRound m_round;
    std::chrono::steady_clock::time_point m_loaded_at;
};

// The steps' channels in one bare handle, starting from the first step's channel.
// Each round is printed as it comes; `first` is the number of the steps' first round.
std::vector<BareRound> bare_rounds(const std::shared_ptr<const player::Libmpv>& mpv, Floor floor,
    const std::vector<std::string>& urls, const std::vector<Step>& steps, std::size_t first)
{
    std::vector<BareRound> rounds;
    if (steps.empty())
        return rounds;
    BareMpv bare(mpv, floor);
    (void)bare.load(urls[steps.front().from], CHANNELS[steps.front().from].rgb);
    bare.hold(HOLD);
    for (const auto& step : steps) {
        rounds.push_back(bare.load(urls[step.to], CHANNELS[step.to].rgb));
        const auto& round = rounds.back();
        fmt::print("{:<4} round {:>2}: start-file {}, playback-restart {}, first frame {}\n",
            floor_name(floor), first + rounds.size(), ms(round.start_file), ms(round.restart),
            ms(round.frame));
        bare.hold(HOLD);
    }
    return rounds;
}

// ---- The application ----

// The X server: the key that the page takes, and the colour at the centre of the screen
// (where the window sits, centred).
class XScreen {
public:
    XScreen()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~XScreen()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool usable() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return m_display != nullptr && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }

    Rgb centre() const
    {
        const Window root = DefaultRootWindow(m_display);
        const int x = DisplayWidth(m_display, DefaultScreen(m_display)) / 2;
        const int y = DisplayHeight(m_display, DefaultScreen(m_display)) / 2;
        XImage* image = XGetImage(m_display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return { -255, -255, -255 };
        const unsigned long pixel = XGetPixel(image, 0, 0);
        auto channel = [&](unsigned long mask) {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) {
                mask >>= 1;
                ++shift;
            }
            return mask == 0 ? 0 : static_cast<int>(((pixel >> shift) & mask) * 255 / mask);
        };
        Rgb rgb { channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask) };
        XDestroyImage(image);
        return rgb;
    }

    // Milliseconds until the centre shows the colour (polled every 2 ms), or -1.
    double wait_for_colour(
        const Rgb& colour, double since, std::chrono::steady_clock::time_point deadline) const
    {
        while (std::chrono::steady_clock::now() < deadline) {
            if (near(centre(), colour))
                return wall_ms() - since;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    // Puts the pointer over the window, which then has the keyboard (no window manager).
    void point_at_centre() const
    {
        XTestFakeMotionEvent(m_display, DefaultScreen(m_display),
            DisplayWidth(m_display, DefaultScreen(m_display)) / 2,
            DisplayHeight(m_display, DefaultScreen(m_display)) / 2, 0);
        XFlush(m_display);
    }

    // Presses and releases the key; answers the wall-clock time just before the press.
    double press(KeySym symbol) const
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        const double at = wall_ms();
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        XFlush(m_display);
        return at;
    }

private:
    Display* m_display;
};

struct PageRound {
    double keydown = -1, load_sent = -1, start_file = -1, restart = -1, screen = -1;
};

// The page's side: plays the first channel, then for each round says it is ready ("armed N"),
// stamps what it sees of the key and the new file, and reports it ("round N {...}") once the
// new channel is the one playing.
constexpr std::string_view SCRIPT = R"js(
await pageReady;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (check, ms = 60000) => {
    for (let waited = 0; waited < ms; waited += 20) {
        if (check()) return true;
        await sleep(20);
    }
    return false;
};
await until(() => window.__vexa_page?.player?.ready);
const { player, play } = window.__vexa_page;
let marks = null;
const stamp = (name) => { if (marks && !(name in marks)) marks[name] = Date.now(); };
window.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') stamp('keydown');
}, true);
const ipc = window.webkit.messageHandlers.ipc;
const post = ipc.postMessage.bind(ipc);
try {
    ipc.postMessage = (message) => {
        if (message?.cmd === 'player_load') stamp('loadSent');
        return post(message);
    };
} catch (error) {}
const pageEvent = window.__vexa_event;
window.__vexa_event = (name, payload) => {
    if (marks && name === 'player://event' && payload?.player === player.id) {
        if (payload.type === 'start-file') stamp('startFile');
        else if (payload.type === 'playback-restart' && 'startFile' in marks) stamp('restart');
    }
    return pageEvent(name, payload);
};

const rows = (await invoke('channels_query', { query: { playlistId: PLAYLIST, group: 'Zap', offset: 0, limit: 50 } })).value;
await play({ channel: rows[0], group: 'Zap' });
await until(() => player.now?.channel?.id === rows[0].id && player.timePos > 1);
await log('playing ' + rows.length);
for (let round = 0; round < STEPS.length; ++round) {
    const wanted = rows[STEPS[round].to];
    await sleep(HOLD_MS);
    marks = {};
    await log('armed ' + round);
    const came = await until(() => 'restart' in marks && player.now?.channel?.id === wanted.id, 30000);
    const seen = marks;
    marks = null;
    await log('round ' + round + ' ' + JSON.stringify({ ...seen, came, channel: player.now?.channel?.name }));
    if (!came) break;
}
await log('done');
)js";

std::vector<PageRound> page_rounds(
    const test::TempDir& work, std::int64_t playlist, const std::vector<Step>& steps)
{
    std::vector<PageRound> rounds;
    XScreen screen;
    if (!screen.usable()) {
        std::fprintf(stderr, "the X display has no XTest extension\n");
        return rounds;
    }
    Json plan = Json::array();
    for (const auto& step : steps)
        plan.push_back({ { "to", step.to } });
    const std::string script = fmt::format("const PLAYLIST = {};\nconst STEPS = {};\nconst HOLD_MS = {};\n{}",
        playlist, plan.dump(), HOLD.count(), SCRIPT);
    test::AppRun app(work, script);
    if (!app.wait_for("test: playing ", std::chrono::seconds(120))) {
        std::fprintf(stderr, "the first channel did not play:\n%s\n", app.log().c_str());
        return rounds;
    }
    screen.point_at_centre();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!app.wait_for(fmt::format("test: armed {}\n", i), std::chrono::seconds(60))) {
            std::fprintf(stderr, "round %zu did not start:\n%s\n", i + 1, app.log().c_str());
            break;
        }
        PageRound round;
        const double key = screen.press(steps[i].down ? XK_Down : XK_Up);
        round.screen = screen.wait_for_colour(
            CHANNELS[steps[i].to].rgb, key, std::chrono::steady_clock::now() + ROUND_CEILING);
        const auto marker = fmt::format("test: round {} ", i);
        if (!app.wait_for(marker, std::chrono::seconds(60)))
            break;
        const auto line = app.lines_with(marker).back();
        const Json seen = Json::parse(line.substr(line.find(marker) + marker.size()), nullptr, false);
        auto after_key = [&](const char* name) {
            return seen.contains(name) && seen[name].is_number() ? seen[name].get<double>() - key : -1;
        };
        round.keydown = after_key("keydown");
        round.load_sent = after_key("loadSent");
        round.start_file = after_key("startFile");
        round.restart = after_key("restart");
        if (!seen.value("came", false)) {
            std::fprintf(stderr, "round %zu: the page did not come to %s: %s\n", i + 1,
                CHANNELS[steps[i].to].name, line.c_str());
            break;
        }
        rounds.push_back(round);
        fmt::print(
            "page round {:>2}: keydown {}, load sent {}, start-file {}, playback-restart {}, on screen {}\n",
            i + 1, ms(round.keydown), ms(round.load_sent), ms(round.start_file), ms(round.restart),
            ms(round.screen));
    }
    app.terminate();
    (void)app.wait_exit();
    return rounds;
}

// ---- Figures ----

double median(std::vector<double> values)
{
    std::erase_if(values, [](double value) { return value < 0; });
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string step_text(const Step& step)
{
    return fmt::format(
        "{} {:>7} → {:<7}", step.down ? "↓" : "↑", CHANNELS[step.from].name, CHANNELS[step.to].name);
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display: run under xvfb-run\n");
        return 1;
    }
    // Each figure reaches the output as its line ends, also when the output is a file and the
    // run ends early.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 16;
    const auto steps = plan(count);
    fmt::print("load average at start: {}\n", load_average());

    test::ScopedXdg xdg;
    test::TempDir work;
    if (!make_streams(work.path())) {
        std::fprintf(stderr, "ffmpeg could not make the streams\n");
        return 1;
    }
    test::FakeHttpServer server;
    serve_channels(server, work.path());
    std::vector<std::string> urls;
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        urls.push_back(server.url(fmt::format("/c{}/live.m3u8", i)));
    const auto playlist = import_playlist(work, server.url("/zap.m3u"));
    if (!playlist)
        return 1;

    auto registry = player::PlayerRegistry::create(std::make_shared<player::HeadlessVideoPlatform>());
    if (!registry->library() || !registry->library()->render) {
        std::fprintf(stderr, "libmpv: %s\n", registry->library_error().c_str());
        return 1;
    }
    const auto& mpv = registry->library();
    // Drawn on this thread for the whole run; made before the first floor's rounds. A run
    // without the gl floor has no ratio to give, so one that can't make the context says why
    // and stops.
    OffscreenGl gl;
    if (!gl.ready()) {
        std::fprintf(
            stderr, "no offscreen OpenGL context (%s): the run has no gl floor\n", gl.failure().c_str());
        return 1;
    }

    const std::size_t half = steps.size() / 2;
    const std::vector<Step> early(steps.begin(), steps.begin() + static_cast<long>(half));
    const std::vector<Step> late(steps.begin() + static_cast<long>(half), steps.end());
    auto bare = bare_rounds(mpv, Floor::Bare, urls, early, 0);
    auto with_gl = bare_rounds(mpv, Floor::Gl, urls, early, 0);
    const auto page = page_rounds(work, *playlist, steps);
    auto after = bare_rounds(mpv, Floor::Gl, urls, late, half);
    with_gl.insert(with_gl.end(), after.begin(), after.end());
    after = bare_rounds(mpv, Floor::Bare, urls, late, half);
    bare.insert(bare.end(), after.begin(), after.end());
    with_gl.resize(steps.size());
    if (page.size() != steps.size()) {
        std::fprintf(stderr, "the page finished %zu of %zu rounds\n", page.size(), steps.size());
        return 1;
    }

    fmt::print("zapping {} loopback HLS channels (640x360 H.264 25 fps + AAC, 1 s segments, live), "
               "milliseconds\n",
        CHANNEL_COUNT);
    fmt::print(
        "round  {:<19} | page: keydown load-sent start-file restart on-screen | bare: start-file restart "
        "frame | gl: start-file restart frame\n",
        "step");
    std::vector<double> keydown, load_sent, from_load, restart, on_screen, bare_restart, bare_frame,
        gl_restart, gl_frame;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& p = page[i];
        const auto& b = bare[i];
        const auto& g = with_gl[i];
        fmt::print("{:>5}  {} | {:>13} {:>9} {:>10} {:>7} {:>9} | {:>16} {:>7} {:>5} | {:>14} {:>7} {:>5}\n",
            i + 1, step_text(steps[i]), ms(p.keydown), ms(p.load_sent), ms(p.start_file), ms(p.restart),
            ms(p.screen), ms(b.start_file), ms(b.restart), ms(b.frame), ms(g.start_file), ms(g.restart),
            ms(g.frame));
        keydown.push_back(p.keydown);
        load_sent.push_back(p.load_sent);
        from_load.push_back(p.load_sent >= 0 && p.restart >= 0 ? p.restart - p.load_sent : -1);
        restart.push_back(p.restart);
        on_screen.push_back(p.screen);
        bare_restart.push_back(b.restart);
        bare_frame.push_back(b.frame);
        gl_restart.push_back(g.restart);
        gl_frame.push_back(g.frame);
    }
    fmt::print("medians of {} rounds:\n", steps.size());
    fmt::print(
        "  page  key → keydown {:.0f}, → load sent {:.0f}, → playback-restart {:.0f}, → on screen {:.0f}; "
        "load sent → playback-restart {:.0f}\n",
        median(keydown), median(load_sent), median(restart), median(on_screen), median(from_load));
    fmt::print("  bare  loadfile → playback-restart {:.0f}, → first frame {:.0f}\n", median(bare_restart),
        median(bare_frame));
    fmt::print("  gl    loadfile → playback-restart {:.0f}, → first frame {:.0f}\n", median(gl_restart),
        median(gl_frame));
    fmt::print("ratio page ÷ bare: first new frame {:.2f}x, playback-restart {:.2f}x\n",
        median(on_screen) / median(bare_frame), median(restart) / median(bare_restart));
    fmt::print("ratio page ÷ gl: first new frame {:.2f}x (aim ≤ 1.5x), playback-restart {:.2f}x\n",
        median(on_screen) / median(gl_frame), median(restart) / median(gl_restart));
    fmt::print("ratio gl ÷ bare: first new frame {:.2f}x, playback-restart {:.2f}x\n",
        median(gl_frame) / median(bare_frame), median(gl_restart) / median(bare_restart));
    fmt::print("load average at end: {}\n", load_average());
    return 0;
}
