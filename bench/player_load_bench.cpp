// Time from loading a stream to its first drawn frame: player_load on a headless player
// (software rendering, audio to the null output) for a local file and for the same clip as
// HLS from a loopback server, each beside bare libmpv doing the same with the fewest
// options. Prints the median, fastest and slowest of a few runs in milliseconds.
//
//     vexa_player_load_bench [runs]
//
// With "signed", the answer time of player_load itself for 600 signed addresses of distinct
// tokens (a CDN's policy, signature and key pair id) on a loopback port that refuses: every
// load teaches the core new secrets, which must stay cheap however many it knows. Prints the
// total and how many answers took over 50 ms (goals: 15 s, 30).
//
//     vexa_player_load_bench signed [count]
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fakes/fake_http_server.h"
#include "player/headless_video_host.h"
#include "player/player_create.h"
#include "player/player_load.h"
#include "player/player_registry.h"
#include "test_support.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// The clip is one solid red, but lossy YUV encoding shifts the exact values, so this accepts a
// range: strong red with little green and blue. A black picture (0, 0, 0), such as one drawn
// before the video arrives, fails on the first test.
bool is_red(const std::array<std::uint8_t, 3>& pixel)
{
    return pixel[0] > 180 && pixel[1] < 80 && pixel[2] < 80;
}

// libmpv with only what it needs to draw into memory, timed from loadfile to the first red frame.
double bare_libmpv_ms(const player::Libmpv& mpv, const std::string& url)
{
    // Made as every core of the application is made: without libmpv's built-in scripts.
    const player::MpvHandle core = *player::create_mpv_handle(*player::load_libmpv());
    mpv_handle* handle = core.handle;
    // Set before mpv_initialize, because options such as "config" take effect only if they are in
    // place by then. "vo=libmpv" sends the video to the render context below instead of a window.
    for (auto [name, value] : { std::pair { "vo", "libmpv" }, { "ao", "null" }, { "hwdec", "no" },
             { "config", "no" }, { "terminal", "no" }, { "msg-level", "all=error" } })
        mpv.mpv_set_option_string(handle, name, value);
    mpv.mpv_initialize(handle);
    // Shared between libmpv's thread, which sets it, and the loop below, which waits on it. The
    // flag keeps a wake that comes before the wait begins.
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
        bool pending = false;
    } wake;
    // A writable array, because the data field of mpv_render_param is a plain void pointer and
    // takes no pointer to const.
    char api[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param create[] = { { MPV_RENDER_PARAM_API_TYPE, api }, { MPV_RENDER_PARAM_INVALID, nullptr } };
    mpv_render_context* context = nullptr;
    const auto& render = *mpv.render;
    // The context has to exist before loadfile: "vo=libmpv" has nothing to draw through without
    // it.
    render.mpv_render_context_create(&context, handle, create);
    render.mpv_render_context_set_update_callback(
        context,
        [](void* data) {
            // Runs on a thread of libmpv's choosing, where calling back into its API is forbidden,
            // so it only raises the flag and leaves the work to the loop.
            auto* w = static_cast<Wake*>(data);
            std::lock_guard lock(w->mutex);
            w->pending = true;
            w->changed.notify_one();
        },
        &wake);

    // 16:9 like the 640x360 clip, so the picture fills the surface without bars. "rgb0" takes four
    // bytes a pixel: a row is 1,024 bytes and the surface 147,456.
    std::array<int, 2> size { 256, 144 };
    std::size_t stride = 256 * 4;
    std::vector<std::uint8_t> surface(stride * 144);
    char format[] = "rgb0";
    mpv_render_param draw[] = { { MPV_RENDER_PARAM_SW_SIZE, size.data() },
        { MPV_RENDER_PARAM_SW_FORMAT, format }, { MPV_RENDER_PARAM_SW_STRIDE, &stride },
        { MPV_RENDER_PARAM_SW_POINTER, surface.data() }, { MPV_RENDER_PARAM_INVALID, nullptr } };

    // Creating the core and its render context is left out of the time, as creating the player is
    // in player_load_ms.
    auto start = Clock::now();
    const char* load[] = { "loadfile", url.c_str(), "replace", nullptr };
    mpv.mpv_command(handle, load);
    double elapsed = -1;
    auto deadline = start + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        {
            std::unique_lock lock(wake.mutex);
            // False only when the deadline passes with no wake pending; elapsed then stays -1,
            // which report() prints as a failure.
            if (!wake.changed.wait_until(lock, deadline, [&] { return wake.pending; }))
                break;
            // Cleared before the update and the drawing, so that a callback arriving during either
            // raises it again and the next wait returns at once.
            wake.pending = false;
        }
        // A wake does not promise a picture: only this flag says that there is a new frame to
        // draw.
        if (!(render.mpv_render_context_update(context) & MPV_RENDER_UPDATE_FRAME))
            continue;
        render.mpv_render_context_render(context, draw);
        // Column 128 of row 72, the middle of the surface: (72 * 256 + 128) * 4 = byte 74,240,
        // where red, green and blue follow one another.
        const std::uint8_t* centre = surface.data() + (72 * 256 + 128) * 4;
        if (is_red({ centre[0], centre[1], centre[2] })) {
            elapsed = Millis(Clock::now() - start).count();
            break;
        }
    }
    // The order matters: the callback goes first because it points at `wake` on this stack, and
    // the context must be freed before the core it belongs to is destroyed.
    render.mpv_render_context_set_update_callback(context, nullptr, nullptr);
    render.mpv_render_context_free(context);
    player::close_and_destroy_handle(core);
    return elapsed;
}

// player_load on a new headless player, timed to the first red frame its host draws.
double player_load_ms(
    player::PlayerRegistry& registry, const std::string& url, const player::LoadOptions& options)
{
    auto id = player::create_player(registry, nullptr, "main", { 0, 0, 1280, 720 });
    if (!id) {
        std::fprintf(stderr, "player_create: %s\n", id.error().text().c_str());
        return -1;
    }
    auto player = *registry.get_player(*id);
    // Needs a registry built on HeadlessVideoPlatform, as main makes it; with another kind of host
    // the cast gives null.
    auto host = std::dynamic_pointer_cast<player::HeadlessVideoHost>(player->host);
    auto start = Clock::now();
    double elapsed = -1;
    if (player::player_load(registry, *id, url, options)) {
        auto deadline = start + std::chrono::seconds(30);
        // Each turn waits for at least one frame beyond the count just read, then looks at the
        // centre. When the wait fails, the loop ends with elapsed still -1.
        for (auto seen = host->frames_drawn(); host->wait_for_frames(seen + 1, deadline);
             seen = host->frames_drawn()) {
            if (auto centre = host->probe(0.5, 0.5); centre && is_red(*centre)) {
                elapsed = Millis(Clock::now() - start).count();
                break;
            }
        }
    }
    (void)player::player_destroy(registry, *id);
    return elapsed;
}

// Takes its own copy to sort. A failed run is -1 and sorts to the front, so a single one marks the
// whole row as failed. The median is the element at size / 2: the third of five, and also the
// third of four.
void report(const std::string& what, std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    if (runs.empty() || runs.front() < 0) {
        std::printf("%-34s failed\n", what.c_str());
        return;
    }
    std::printf("%-34s median %7.1f ms   min %7.1f   max %7.1f   (%zu runs)\n", what.c_str(),
        runs[runs.size() / 2], runs.front(), runs.back(), runs.size());
}

// The alphabet has 64 characters, all of which can stand in a query unescaped, and 64 divides the
// generator's range, so the remainder favours none of them.
std::string signed_token(std::mt19937_64& random, std::size_t bytes)
{
    static constexpr std::string_view ALPHABET
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_~";
    std::string token(bytes, ' ');
    for (char& c : token)
        c = ALPHABET[random() % ALPHABET.size()];
    return token;
}

// Sends every address to one player and times only how long player_load takes to answer. `count`
// must be at least 1, which main ensures, since the median and the slowest are read from the list
// unchecked.
int signed_loads(int count)
{
    auto registry = player::PlayerRegistry::create(std::make_shared<player::HeadlessVideoPlatform>());
    if (!registry->library()) {
        std::fprintf(stderr, "%s\n", registry->library_error().c_str());
        return 1;
    }
    auto id = player::create_player(*registry, nullptr, "main", { 0, 0, 1280, 720 });
    if (!id) {
        std::fprintf(stderr, "player_create: %s\n", id.error().text().c_str());
        return 1;
    }
    // A fixed seed, so that repeated runs load the same addresses.
    std::mt19937_64 random(5);
    std::vector<std::string> addresses;
    // Built before the clock starts, so that making 516 random characters for each address is not
    // counted.
    for (int i = 0; i < count; ++i)
        addresses.push_back(
            fmt::format("http://127.0.0.1:9/hls/{}/index.m3u8?Policy={}&Signature={}&Key-Pair-Id=APKA{}", i,
                signed_token(random, 300), signed_token(random, 200), signed_token(random, 16)));
    std::vector<double> answers;
    const auto start = Clock::now();
    for (const auto& address : addresses) {
        const auto asked = Clock::now();
        // The refusing port does not count as a failure here: the load is expected to be accepted,
        // and a false answer ends the benchmark.
        if (!player::player_load(*registry, *id, address, { .live = true })) {
            std::fprintf(stderr, "player_load refused a signed address\n");
            return 1;
        }
        answers.push_back(Millis(Clock::now() - asked).count());
    }
    const double total = Millis(Clock::now() - start).count();
    const auto slow = std::count_if(answers.begin(), answers.end(), [](double ms) { return ms > 50; });
    std::sort(answers.begin(), answers.end());
    std::printf("%d signed addresses through player_load: %.0f ms in all, %td answers over 50 ms "
                "(median %.2f ms, slowest %.1f ms)\n",
        count, total, slow, answers[answers.size() / 2], answers.back());
    (void)player::player_destroy(*registry, *id);
    player::shutdown_all_players(*registry);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, and max raises that to 1, so "signed x" makes one
    // load.
    if (argc > 1 && std::string_view(argv[1]) == "signed")
        return signed_loads(argc > 2 ? std::max(1, std::atoi(argv[2])) : 600);
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    test::TempDir media;
    auto clip = media.path() / "clip.mkv";
    auto hls = media.path() / "hls";
    std::filesystem::create_directories(hls);
    // A keyframe every 25 frames at 25 fps is one a second, which lets the second command cut
    // one-second segments while copying the streams unchanged. Both sources thus carry the same
    // encoded video, and "&&" makes one exit status cover both commands.
    auto make = fmt::format(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=640x360:rate=25 "
        "-f lavfi -i sine=frequency=440 -t 4 -c:v libx264 -preset ultrafast -g 25 -c:a aac '{}' "
        "&& ffmpeg -nostdin -loglevel error -y -i '{}' -c copy -f hls -hls_time 1 "
        "-hls_list_size 0 '{}'",
        clip.string(), clip.string(), (hls / "live.m3u8").string());
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    test::FakeHttpServer server;
    // Each file is served under its own name at the root, where the segment names in the playlist
    // lead when resolved against its address.
    for (const auto& file : std::filesystem::directory_iterator(hls)) {
        auto name = file.path().filename().string();
        server.route("/" + name,
            test::FakeReply { .body = test::read_file(file.path()),
                .content_type = name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t" });
    }
    auto stream = server.url("/live.m3u8");

    auto registry = player::PlayerRegistry::create(std::make_shared<player::HeadlessVideoPlatform>());
    if (!registry->library()) {
        std::fprintf(stderr, "%s\n", registry->library_error().c_str());
        return 1;
    }
    // The clip stands for one of the application's own downloads.
    const auto own = std::filesystem::canonical(clip);
    // Compared in canonical form because the path handed in is a resolved one: a temporary
    // directory reached through a symbolic link would not match otherwise.
    registry->set_own_file_check([own](const std::filesystem::path& resolved) { return resolved == own; });
    const auto& mpv = *registry->library();
    std::vector<double> bare_file, load_file, bare_hls, load_hls;
    // The four cases take turns within each round, so a machine that slows down or warms up
    // affects them all alike.
    for (int i = 0; i < runs; ++i) {
        bare_file.push_back(bare_libmpv_ms(mpv, clip.string()));
        load_file.push_back(player_load_ms(*registry, clip.string(), {}));
        bare_hls.push_back(bare_libmpv_ms(mpv, stream));
        load_hls.push_back(player_load_ms(*registry, stream, { .live = true }));
    }
    std::printf("first frame after load (640x360 H.264, software rendering, null audio)\n");
    report("local file, bare libmpv", bare_file);
    report("local file, player_load", load_file);
    report("loopback HLS, bare libmpv", bare_hls);
    report("loopback HLS, player_load", load_hls);
    player::shutdown_all_players(*registry);
    return 0;
}
