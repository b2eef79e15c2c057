#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/fake_http_server.h"
#include "picture_maker.h"
#include "test_support.h"
#include "thumbs/image_address.h"
#include "thumbs/thumb_cache.h"
#include "thumbs/thumbnail_image.h"

namespace vexa::thumbs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::make_picture;
using test::PictureFormat;

// Generous: a download on a loaded machine, never a measure of speed.
constexpr auto ANSWER_WITHIN = 300s;

std::string encode(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string scheme_address(const std::string& url, std::uint32_t width)
{
    return "devodor://localhost/t?w=" + std::to_string(width) + "&u=" + encode(url);
}

FakeReply picture_reply(std::string bytes, std::string content_type = "image/jpeg")
{
    FakeReply reply;
    reply.body = std::move(bytes);
    reply.content_type = std::move(content_type);
    return reply;
}

std::size_t files_in(const fs::path& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         ++it)
        count += it->is_regular_file() ? 1 : 0;
    return count;
}

// Set for a child run without the capabilities below: if it still has them, it must fail
// rather than start yet another child.
constexpr const char* WITHOUT_BYPASS = "VEXA_TEST_WITHOUT_PERMISSION_BYPASS";

// True when this process may write where file permissions forbid it: root, as CI runs, holds
// the capabilities that bypass them.
bool bypasses_file_permissions()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("CapEff:")) {
            constexpr std::uint64_t bypass
                = (1ULL << CAP_DAC_OVERRIDE) | (1ULL << CAP_DAC_READ_SEARCH) | (1ULL << CAP_FOWNER);
            return (std::stoull(line.substr(7), nullptr, 16) & bypass) != 0;
        }
    }
    return ::geteuid() == 0;
}

// Runs the current test again in a child process of this program that lacks those
// capabilities, and answers whether it ran and passed there. The child is spawned and
// exec'd at once, as this process has threads.
testing::AssertionResult passes_without_permission_bypass(const fs::path& output)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = fmt::format("{}.{}", info->test_suite_name(), info->name());
    std::vector<std::string> args
        = { "/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner",
              "--", fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name };
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    env.push_back(fmt::format("{}=1", WITHOUT_BYPASS));
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& text : texts)
            out.push_back(text.data());
        out.push_back(nullptr);
        return out;
    };
    auto argv = pointers(args);
    auto envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return testing::AssertionFailure() << "setpriv could not be started: " << std::strerror(spawned);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    const std::string said = test::read_file(output);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return testing::AssertionFailure() << "the run without the capabilities failed:\n" << said;
    if (said.find("[       OK ] " + name) == std::string::npos)
        return testing::AssertionFailure() << "the run without the capabilities did not pass the test:\n"
                                           << said;
    return testing::AssertionSuccess();
}

struct CacheFixture : testing::Test {
    test::TempDir dir;
    FakeHttpServer server;
    std::shared_ptr<ThumbCache> cache
        = ThumbCache::start({ .folder = dir.path() / "thumbs", .workers = 3, .trim_at_start = false });

    ImageResponse get(const std::string& url, std::uint32_t width)
    {
        return image_request_blocking(*cache, scheme_address(url, width), ANSWER_WITHIN);
    }
    fs::path entry(const std::string& url, std::uint32_t bucket) const
    {
        return cache_entry_path(cache->folder(), url, bucket);
    }
};

TEST_F(CacheFixture, DownloadsShrinksStoresAndThenServesFromDisk)
{
    server.route("/poster.jpg", picture_reply(make_picture(PictureFormat::Jpeg, 1000, 1500)));
    const std::string url = server.url("/poster.jpg");

    const auto first = get(url, 200);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.headers[0].second, "image/jpeg");
    const auto info = test::picture_info(first.body);
    EXPECT_EQ(info.width, 240);
    EXPECT_EQ(info.height, 360);
    // The entry holds exactly what was served, and nothing else was left behind.
    ASSERT_TRUE(fs::exists(entry(url, 240)));
    EXPECT_EQ(test::read_file(entry(url, 240)), first.body);
    EXPECT_EQ(files_in(cache->folder()), 1u);
    // The pictures are the user's alone, as every file of the application.
    const auto mode = [](const fs::path& path) {
        struct stat info { };
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(entry(url, 240)), 0600u);
    EXPECT_EQ(mode(entry(url, 240).parent_path()), 0700u);
    EXPECT_EQ(mode(cache->folder()), 0700u);

    // Any width of the same class is served from the entry; the server is not asked again,
    // and reading does not touch the entry's time (the trim goes by write time).
    struct stat before { };
    ::stat(entry(url, 240).c_str(), &before);
    for (std::uint32_t width : { 161u, 240u }) {
        const auto again = get(url, width);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, first.body);
    }
    struct stat after { };
    ::stat(entry(url, 240).c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(server.requests_for("/poster.jpg").size(), 1u);

    // Another class is another entry in the same sub-folder, and another download.
    EXPECT_EQ(get(url, 100).status, 200);
    EXPECT_EQ(entry(url, 160).parent_path(), entry(url, 240).parent_path());
    EXPECT_TRUE(fs::exists(entry(url, 160)));
    EXPECT_EQ(server.requests_for("/poster.jpg").size(), 2u);
}

TEST_F(CacheFixture, EqualRequestsWhileTheDownloadRunsShareIt)
{
    // The server holds its answer until all three requests wait on the one job.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    const std::string logo = make_picture(PictureFormat::Png, 300, 100, 4);
    server.route("/logo.png", [&](const test::FakeRequest&) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, ANSWER_WITHIN, [&] { return release; });
        return picture_reply(logo, "image/png");
    });
    const std::string url = server.url("/logo.png");

    std::vector<std::future<ImageResponse>> answers;
    for (std::uint32_t width : { 200u, 240u, 161u })
        answers.push_back(std::async(std::launch::async, [&, width] { return get(url, width); }));
    // Wait (with a ceiling) until the download reached the server, then a little for the
    // other two requests to join; they may join late, but never start a second download.
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_WITHIN;
    while (server.requests_for("/logo.png").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();

    std::vector<std::string> bodies;
    for (auto& answer : answers) {
        const auto response = answer.get();
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.headers[0].second, "image/png");
        bodies.push_back(response.body);
    }
    EXPECT_EQ(bodies[0], bodies[1]);
    EXPECT_EQ(bodies[1], bodies[2]);
    EXPECT_EQ(test::picture_info(bodies[0]).width, 240);
    EXPECT_TRUE(test::picture_info(bodies[0]).alpha);
    EXPECT_EQ(server.requests_for("/logo.png").size(), 1u);
}

TEST_F(CacheFixture, FailedDownloadsAnswer404AndStoreNothing)
{
    const std::string jpeg = make_picture(PictureFormat::Jpeg, 640, 480);
    struct Case {
        std::string path;
        FakeReply reply;
    };
    const std::vector<Case> cases = {
        { "/missing.png", FakeReply::text("gone", 404) },
        { "/empty.png", FakeReply::text("", 204) },
        { "/error.png", FakeReply::text("oops", 500) },
        { "/page.png", picture_reply("<!doctype html><html><body>Sign in</body></html>", "image/png") },
        { "/drawing.png",
            picture_reply(
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"/>)", "image/png") },
        { "/truncated.jpg", picture_reply(jpeg.substr(0, jpeg.size() / 2)) },
        { "/cut.jpg",
            FakeReply { .body = jpeg, .content_type = "image/jpeg", .cut_after = jpeg.size() / 2 } },
        { "/huge.png", picture_reply(test::make_png_claiming(20'000, 20'000), "image/png") },
    };
    for (const auto& c : cases)
        server.route(c.path, c.reply);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = server.url(c.path);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const auto response = get(url, 240);
            EXPECT_EQ(response.status, 404);
            EXPECT_TRUE(response.body.empty());
            EXPECT_TRUE(response.headers.empty());
            // Nothing is kept, so the next request downloads again.
            EXPECT_EQ(server.requests_for(c.path).size(), static_cast<std::size_t>(attempt));
        }
    }
    EXPECT_EQ(files_in(cache->folder()), 0u);

    // A server that is not there at all.
    EXPECT_EQ(get("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x.png", 96).status, 404);
}

TEST_F(CacheFixture, BodiesOverTwentyMiBAreRefused)
{
    // Twenty MiB can take longer than a download's 20 s on a busy machine, even over loopback:
    // the size is what is tested here, so the time limit stands aside.
    set_download_timeout_for_testing(std::chrono::minutes(10));
    struct Restore {
        ~Restore() { set_download_timeout_for_testing(DOWNLOAD_TIMEOUT); }
    } restore;
    // A small JPEG padded after its end marker: decoders stop at the marker, so the size
    // alone decides.
    const std::string jpeg = make_picture(PictureFormat::Jpeg, 80, 60);
    const auto padded = [&](std::size_t size) { return jpeg + std::string(size - jpeg.size(), '\0'); };
    struct Case {
        std::string path;
        std::size_t size;
        bool chunked;
        int status;
    };
    const Case cases[] = {
        { "/limit.jpg", BODY_LIMIT_BYTES, false, 200 },
        { "/over.jpg", BODY_LIMIT_BYTES + 1, false, 404 },
        { "/limit-chunked.jpg", BODY_LIMIT_BYTES, true, 200 },
        { "/over-chunked.jpg", BODY_LIMIT_BYTES + 1, true, 404 },
    };
    for (const auto& c : cases)
        server.route(
            c.path, FakeReply { .body = padded(c.size), .content_type = "image/jpeg", .chunked = c.chunked });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = server.url(c.path);
        const auto response = get(url, 96);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body.size(), c.status == 200 ? c.size : 0u);
        EXPECT_EQ(fs::exists(entry(url, 96)), c.status == 200);
    }
}

TEST_F(CacheFixture, BadAddressesAnswer404WithoutARequest)
{
    server.route("/a.png", picture_reply(make_picture(PictureFormat::Png, 10, 10)));
    const std::string encoded = encode(server.url("/a.png"));
    for (const std::string& address : std::vector<std::string> {
             "devodor://localhost/t?w=100&u=" + encoded + "&", "devodor://localhost/t?W=100&u=" + encoded,
             "devodor://localhost/t?w=100", "devodor://localhost/t?w=100&u=" + encode("file:///etc/passwd"),
             "devodor://localhost/t?w=100&u=" + encode("HTTP://127.0.0.1/a.png") }) {
        SCOPED_TRACE(address);
        EXPECT_EQ(image_request_blocking(*cache, address, ANSWER_WITHIN).status, 404);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CacheFixture, AReadOnlyFolderStillServesButKeepsNothing)
{
    if (bypasses_file_permissions()) {
        ASSERT_EQ(std::getenv(WITHOUT_BYPASS), nullptr) << "the capabilities that bypass permissions stayed";
        // Root writes into read-only folders: the check runs where it means something.
        EXPECT_TRUE(passes_without_permission_bypass(dir.path() / "child.txt"));
        return;
    }
    server.route("/a.jpg", picture_reply(make_picture(PictureFormat::Jpeg, 400, 400)));
    fs::permissions(cache->folder(), fs::perms::owner_read | fs::perms::owner_exec);
    const std::string url = server.url("/a.jpg");
    EXPECT_EQ(get(url, 96).status, 200);
    EXPECT_EQ(get(url, 96).status, 200);
    fs::permissions(cache->folder(), fs::perms::owner_all);
    EXPECT_EQ(server.requests_for("/a.jpg").size(), 2u);
}

TEST_F(CacheFixture, StoppingAnswersEveryWaitingRequest)
{
    // The server never answers; stopping cancels the downloads and answers their waiters.
    server.route("/stalled.jpg", FakeReply { .head_delay = std::chrono::minutes(10) });
    std::vector<std::future<ImageResponse>> answers;
    for (int i = 0; i < 8; ++i) {
        const std::string url = server.url("/stalled.jpg?n=" + std::to_string(i));
        answers.push_back(std::async(std::launch::async, [&, url] { return get(url, 96); }));
    }
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_WITHIN;
    while (server.requests_for("/stalled.jpg").size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    cache->stop();
    for (auto& answer : answers)
        EXPECT_EQ(answer.get().status, 404);
    // Once stopped, requests answer 404 at once.
    EXPECT_EQ(get(server.url("/stalled.jpg"), 96).status, 404);
}

} // namespace
} // namespace vexa::thumbs
