/*
 * Drives a running `vexa-dev serve` over HTTP as the page would: page files, bridge calls, the
 * event stream, pictures and media files. The fixture starts the tool in SetUp, reads the port
 * from its first output line and stops it in TearDown; the tests then talk to that port through
 * request() and post(), which wrap libcurl. Tests that end the process themselves must reap it and
 * set m_pid to 0, or TearDown would signal a process that is already gone. Outside services are
 * played by fake servers inside the test process, so the tests can also count the requests that
 * reached them.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "fakes/fake_http_server.h"
#include "fakes/fake_stream_server.h"
#include "player/player_fixtures.h"
#include "test_support.h"
#include "thumbs/picture_maker.h"
#include "util/percent_encode.h"

// Handed to posix_spawn, so the tool starts with the test's environment, including the XDG folders
// set for it.
extern char** environ;

namespace vexa::test {
namespace {

using Clock = std::chrono::steady_clock;

// What request() keeps of one answer. The status stays 0 when no response arrived at all, and the
// policy stays empty when the header was not sent.
struct HttpReply {
    long status = 0;
    std::string body;
    std::string content_type;
    std::string policy;
};

// A libcurl write callback. It must return the full size of the chunk, since libcurl takes a
// smaller number as a failure and breaks off the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A libcurl header callback, called with one header line at a time. The value runs from behind the
// name to the last character that is not a line end: for "Content-Security-Policy: a" plus CR LF,
// that character is at index 25, so the length is 25 + 1 - 25 = 1. The name is compared with its
// exact capitals, so another spelling would leave the policy empty.
std::size_t keep_policy(char* data, std::size_t size, std::size_t count, void* out)
{
    std::string line(data, size * count);
    constexpr std::string_view name = "Content-Security-Policy: ";
    if (line.starts_with(name))
        *static_cast<std::string*>(out)
            = line.substr(name.size(), line.find_last_not_of("\r\n") + 1 - name.size());
    return size * count;
}

// Stops the transfer after the first bytes: the event stream never ends by itself.
std::size_t first_chunk_only(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    // Zero for a chunk that is not empty ends the transfer with a write error. The status and
    // content type have arrived by then, so request() can still read them.
    return 0;
}

// Sends a GET, or a POST when post_body is given. A timeout of 0 means no limit in libcurl, so
// such a call lasts until the server answers or closes the connection.
HttpReply request(int port, const std::string& path, const std::string* post_body = nullptr,
    bool stream = false, const std::vector<std::string>& headers = {}, long timeout_seconds = 20)
{
    HttpReply reply;
    CURL* curl = curl_easy_init();
    curl_slist* header_list = nullptr;
    for (const auto& header : headers)
        header_list = curl_slist_append(header_list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Without this libcurl would resolve "/../" itself before sending, and the paths that climb
    // out of the page folder would never reach the server as written.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for its time-outs, which matters because some tests send
    // requests from several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, stream ? &first_chunk_only : &append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &keep_policy);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.policy);
    if (post_body) {
        // libcurl keeps only the pointer, so the body has to live until the transfer is over. The
        // size set next lets an empty body go out as a POST of zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    }
    // The result is not looked at, because a stream that is cut on purpose also ends in an error.
    // A real failure shows as status 0 in the caller's check.
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the curl handle and is gone after the cleanup below, so it is copied
    // here. It is null when the answer had no content type.
    reply.content_type = type ? type : "";
    curl_easy_cleanup(curl);
    curl_slist_free_all(header_list);
    return reply;
}

// A call as the page's bridge makes it: JSON arguments, declared as such.
HttpReply post(int port, const std::string& name, const std::string& body,
    std::vector<std::string> headers = { "Content-Type: application/json" })
{
    // The name goes into the path as given, so callers must percent-encode characters such as ':'
    // and '|' themselves.
    return request(port, "/ipc/" + name, &body, false, headers);
}

// vexa-dev serve on a free port with a small page folder and the test's own XDG folders.
class ServeTest : public ::testing::Test {
protected:
    // Also called a second time by the recording test to start the tool again on the same XDG
    // folders, so it must work when the files and folders already exist.
    void SetUp() override
    {
        write_file(m_page.path() / "index.html", "<!doctype html><title>page</title>");
        write_file(m_page.path() / "_app" / "start.js", "console.log(1)");
        // Lies outside the page folder, as a target for a path that tries to climb out of it.
        write_file(m_output.path() / "secret.txt", "secret");
        std::string tool = std::string(VEXA_BINARY_DIR) + "/vexa-dev";
        std::vector<std::string> args = { tool, "serve", "--port", "0", "--page", m_page.path().string() };
        // The pointers lead into the strings of args, so args must not change until the spawn is
        // done. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_out = (m_output.path() / "out.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_TRUNC empties the file at each start, so a second SetUp reads the new port and not the
        // line of the earlier process.
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&m_pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Waiting for the line end, not just for some text, makes sure that the port number was
        // written out in full. If the time runs out, the check below fails and shows what was
        // printed.
        auto deadline = Clock::now() + std::chrono::seconds(30);
        std::string out;
        while (out.find('\n') == std::string::npos && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out = read_file(m_out);
        }
        auto at = out.find("127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << out;
        m_port = std::stoi(out.substr(at + 10));
    }

    void TearDown() override
    {
        // A pid of 0 means that the test has already ended the tool. The check is needed because
        // kill() with 0 would signal the test's own process group.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    // Stops the tool as a user would and tells how it ended.
    int stop()
    {
        // Gives the exit code, or -1 when a signal killed the tool, so a clean end can be told
        // from a death by SIGTERM. Clearing m_pid keeps TearDown from signalling the reaped
        // process.
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // GoogleTest destroys the fixture after TearDown, so the process has ended before these
    // folders go away.
    ScopedXdg m_xdg;
    TempDir m_page;
    TempDir m_output;
    std::string m_out;
    pid_t m_pid = 0;
    int m_port = 0;
};

TEST_F(ServeTest, ServesThePageWithItsPolicy)
{
    struct Case {
        std::string path;
        long status;
        std::string body;
    };
    // A path that names no file, such as "/live", gets the page, so that the page can do its own
    // routing, while a missing file under /_app/ is a plain 404. The last two cases climb out of
    // the page folder, once written openly and once percent-encoded.
    const Case cases[] = {
        { "/", 200, "<!doctype html><title>page</title>" },
        { "/live", 200, "<!doctype html><title>page</title>" },
        { "/settings?section=backup", 200, "<!doctype html><title>page</title>" },
        { "/_app/start.js", 200, "console.log(1)" },
        { "/_app/missing.js", 404, "not found" },
        { "/../" + m_output.path().filename().string() + "/secret.txt", 404, "not found" },
        { "/%2e%2e/%2e%2e/etc/passwd", 404, "not found" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = request(m_port, c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    auto page = request(m_port, "/");
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.policy.find("script-src 'self';"), std::string::npos) << page.policy;
    EXPECT_NE(page.policy.find("connect-src 'self' ipc: http://ipc.localhost"), std::string::npos);
    // The policy comes with the page only; the script's answer has no such header.
    EXPECT_EQ(request(m_port, "/_app/start.js").policy, "");
}

TEST_F(ServeTest, AnswersCallsWith200OrRejectsWith400)
{
    struct Case {
        std::string name;
        std::string body;
        long status;
        nlohmann::json answer;
    };
    // In the names %3A stands for ':' and %7C for '|', so "plugin%3Awindow%7Cset_icon" calls
    // plugin:window|set_icon. An empty body counts as no arguments. The null answer beside "{not
    // json" is not compared; that case is checked by the start of its message below.
    const Case cases[] = {
        { "dev_quit", "{}", 200, nullptr },
        { "dev_quit", "", 200, nullptr },
        { "nope_nope_nope", "{}", 400, "Command nope_nope_nope not found" },
        { "dev_log", R"({"message": 5})", 400,
            "invalid args `message` for command `dev_log`: invalid type: integer 5, expected a string" },
        { "dev_log", "{not json", 400, nullptr },
        { "plugin%3Awindow%7Cis_fullscreen", R"({"label":"main"})", 200, false },
        { "plugin%3Awindow%7Cinner_size", R"({"label":"main"})", 200,
            { { "width", 1280 }, { "height", 760 } } },
        { "plugin%3Awindow%7Cset_theme", R"({"label":"main","value":"light"})", 200, nullptr },
        { "plugin%3Aapp%7Cversion", "{}", 200, VEXA_VERSION },
        { "plugin%3Apath%7Cjoin", R"({"paths":["/a","b.png"]})", 200, "/a/b.png" },
        { "plugin%3Adialog%7Copen", R"({"options":{}})", 200, nullptr },
        { "plugin%3Awindow%7Cset_icon", R"({"label":"main"})", 400,
            "Command plugin:window|set_icon not allowed by ACL" },
        { "window_traffic_lights", R"({"visible":false})", 200, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.body);
        // Asked as a browser asks; the answer still comes uncompressed, as plain JSON.
        auto reply = post(m_port, c.name, c.body,
            { "Content-Type: application/json", "Accept-Encoding: br, gzip, deflate" });
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.content_type, "application/json");
        // With exceptions turned off, text that is not JSON gives a discarded value, which the
        // next line reports together with the body.
        auto answer = nlohmann::json::parse(reply.body, nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << reply.body;
        if (c.body == "{not json")
            EXPECT_TRUE(
                answer.is_string() && answer.get<std::string>().starts_with("the arguments are not JSON"));
        else
            EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(ServeTest, RefusesCallsFromOtherPagesAndDeepArguments)
{
    const std::string port = std::to_string(m_port);
    const std::string json = "Content-Type: application/json";
    struct Case {
        std::string label;
        std::vector<std::string> headers;
        long status;
    };
    // A call passes when its Host, and its Origin if there is one, name this machine with the
    // tool's own port, and its type is application/json, with or without a charset. Plain text and
    // form bodies are refused because a browser lets a foreign page post them without asking the
    // server first.
    const Case cases[] = {
        { "own page", { json, "Origin: http://127.0.0.1:" + port }, 200 },
        { "by name", { json, "Host: localhost:" + port, "Origin: http://localhost:" + port }, 200 },
        { "no origin (a tool)", { json }, 200 },
        { "charset given", { "Content-Type: application/json; charset=utf-8" }, 200 },
        { "foreign origin", { json, "Origin: http://evil.example" }, 403 },
        { "origin on another port", { json, "Origin: http://127.0.0.1:1" }, 403 },
        { "rebound host name", { json, "Host: evil.example:" + port }, 403 },
        { "host without port", { json, "Host: 127.0.0.1" }, 403 },
        { "text/plain body", { "Content-Type: text/plain" }, 403 },
        { "form body", { "Content-Type: application/x-www-form-urlencoded" }, 403 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(post(m_port, "dev_quit", "{}", c.headers).status, c.status);
    }

    // A value nested far deeper than any argument is refused, and the tool lives on.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The 400 shows that the nesting was noticed, and the ordinary call that follows shows that
    // the process survived it.
    auto reply = post(m_port, "dev_log", deep);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("nested deeper than"), std::string::npos) << reply.body.substr(0, 200);
    EXPECT_EQ(post(m_port, "dev_quit", "{}").status, 200);
}

TEST_F(ServeTest, EveryRouteRefusesAReboundHostName)
{
    const std::string port = std::to_string(m_port);
    for (const std::string path : { "/events", "/", "/live", "/_app/start.js", "/devodor/t?u=x" }) {
        SCOPED_TRACE(path);
        // One foreign name with the right port, the right address without a port, and a right name
        // with a wrong port: name and port must both match.
        for (const std::string& host :
            std::vector<std::string> { "evil.example:" + port, "127.0.0.1", "localhost:1" }) {
            SCOPED_TRACE(host);
            // The event stream is read up to its first chunk only, since it would otherwise hold
            // the request until the time-out if it were opened by mistake.
            const auto reply = request(m_port, path, nullptr, path == "/events", { "Host: " + host });
            EXPECT_EQ(reply.status, 403);
            EXPECT_EQ(reply.body.find("connected"), std::string::npos);
            EXPECT_EQ(reply.body.find("<title>"), std::string::npos);
        }
        // Our own names still get through.
        if (path != "/events") {
            // Only a refusal is ruled out here, not another error, because the picture address in
            // the list carries no usable picture URL. The event stream gets its own check after
            // the loop.
            EXPECT_NE(request(m_port, path, nullptr, false, { "Host: localhost:" + port }).status, 403);
        }
    }
    EXPECT_EQ(
        request(m_port, "/events", nullptr, true, { "Host: localhost:" + port }).body, ": connected\n\n");
}

// Calls waiting on services that never answer end with the tool: their requests are
// cancelled, rather than the tool waiting out the services' time-outs (15 s for the metadata
// service, 120 s for a panel's login), which are far longer than the wait here.
TEST_F(ServeTest, SigtermCancelsRequestsToSlowServices)
{
    // Holds back the head of each answer for ten minutes, far beyond the deadlines below, so that
    // neither call can end through an answer from it.
    FakeHttpServer slow;
    FakeReply held = FakeReply::json("{}");
    held.head_delay = std::chrono::minutes(10);
    slow.fallback([held](const FakeRequest&) { return held; });
    ASSERT_EQ(post(m_port, "settings_set",
                  nlohmann::json({ { "key", "tmdb_api_origin" }, { "value", slow.origin() } }).dump())
                  .status,
        200);

    // No client time-out here: the tool must answer or hang up by itself.
    const auto call = [this](std::string name, nlohmann::json args) {
        // The task owns copies of the name and the body, so the pointer passed to request() stays
        // valid for as long as the task runs.
        return std::async(std::launch::async, [this, name, body = args.dump()] {
            return request(m_port, "/ipc/" + name, &body, false, { "Content-Type: application/json" }, 0);
        });
    };
    auto metadata = call("meta_test_tmdb", { { "key", "0123456789abcdef" } });
    auto login
        = call("xtream_test", { { "server", slow.origin() }, { "username", "u" }, { "password", "p" } });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Both requests must have reached the service before the signal is sent, or there would be
    // nothing under way to cancel.
    while (slow.requests().size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(slow.requests().size(), 2u);

    kill(m_pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    const auto exit_deadline = Clock::now() + std::chrono::seconds(60);
    // With WNOHANG waitpid gives 0 while the tool still runs, so the wait can have a deadline
    // instead of blocking the test.
    while ((ended = waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < exit_deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A tool that did not end in time is killed so the test can go on. `ended` stays 0, which
    // makes the check below compare -1 with 0 and fail.
    if (ended == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = 0;
    EXPECT_EQ(ended != 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
        << "the tool waited for the services' time-outs";
    // Neither call was answered with a time-out.
    for (auto* pending : { &metadata, &login }) {
        // Returns even without a client time-out, because the tool's end closes the connection.
        const HttpReply reply = pending->get();
        EXPECT_EQ(reply.body.find("not responding"), std::string::npos) << reply.body;
    }
}

TEST_F(ServeTest, FatalSignalLeavesACrashReport)
{
    kill(m_pid, SIGSEGV);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = 0;
    // The process must still die of the signal itself; writing the report may not turn the crash
    // into an ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    bool reported = false;
    std::error_code error;
    // With an error code a missing log folder gives an empty loop rather than an exception, and
    // the test then fails on `reported`.
    for (const auto& entry : std::filesystem::directory_iterator(m_xdg.log_dir(), error))
        reported = reported || entry.path().filename().string().starts_with("crash-");
    EXPECT_TRUE(reported);
}

TEST_F(ServeTest, OpensAnEventStreamAndStopsOnSigterm)
{
    // The client hangs up after the first chunk, and the tool must still end with code 0
    // afterwards.
    auto events = request(m_port, "/events", nullptr, true);
    EXPECT_EQ(events.status, 200);
    EXPECT_EQ(events.content_type, "text/event-stream");
    EXPECT_EQ(events.body, ": connected\n\n");
    EXPECT_EQ(stop(), 0);
}

// Reads the event stream until its text holds `until` (or 60 s pass) and answers all of it;
// `connected` turns true once the stream is open, so events sent after it are not missed.
std::string read_events_until(int port, std::string until, std::atomic<bool>& connected)
{
    // Carries the state for the callback below, which is a lambda without captures. The plus sign
    // turns it into a plain function pointer, needed because curl_easy_setopt takes its value as a
    // variadic argument.
    struct Reading {
        std::string text;
        std::string until;
        std::atomic<bool>* connected;
    } reading { {}, std::move(until), &connected };
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/events";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* out) -> std::size_t {
            auto* reading = static_cast<Reading*>(out);
            reading->text.append(data, size * count);
            if (reading->text.find(": connected") != std::string::npos)
                reading->connected->store(true);
            // The search covers all the text so far, so `until` is found even when it is split
            // over two chunks. Returning 0 then ends the transfer.
            return reading->text.find(reading->until) != std::string::npos ? 0 : size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reading);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Set also when the stream never opened, so that a caller waiting on the flag goes on and
    // fails on the missing text instead.
    connected.store(true);
    return reading.text;
}

TEST_F(ServeTest, EventsReachTheStreamWithTheirKeysInTheCoresOrder)
{
    const auto playlist = m_output.path() / "order.m3u";
    write_file(
        playlist, "#EXTM3U\n#EXTINF:-1 tvg-id=\"one\" group-title=\"News\",One\nhttp://127.0.0.1:9/one.ts\n");
    // Declared before the future on purpose of lifetime: if an ASSERT leaves the test early, the
    // future's destructor waits for the reader, which still writes to this flag.
    std::atomic<bool> connected = false;
    auto stream = std::async(
        std::launch::async, [&] { return read_events_until(m_port, R"("status":"done")", connected); });
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The load may start only once the stream is open, or its first events could be sent before
    // anyone listens.
    while (!connected.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const nlohmann::json added
        = { { "playlist", { { "name", "Order" }, { "type", "M3U" }, { "url", playlist.string() } } } };
    auto id = post(m_port, "playlist_add", added.dump());
    ASSERT_EQ(id.status, 200) << id.body;
    // The answer to playlist_add is the bare id as JSON, so it can be put straight into other JSON
    // text: a body of 3 gives {"playlistId":3}. The expected events below are built in the same
    // way.
    auto started = post(m_port, "sync_start", R"({"playlistId":)" + id.body + "}");
    ASSERT_EQ(started.status, 200) << started.body;

    // The payloads as written on the wire: a sorted JSON type on the way would put
    // "finished", "guide" or "live" first.
    const std::string events = stream.get();
    EXPECT_NE(events.find(R"(event: sync://state)"
                          "\n"
                          R"(data: {"status":"syncing","playlistId":)"
                  + id.body + R"(,"phase":)"),
        std::string::npos)
        << events;
    EXPECT_NE(events.find(R"(event: sync://state)"
                          "\n"
                          R"(data: {"status":"done","playlistId":)"
                  + id.body + R"(,"live":1,"vod":0,"series":0,"guide":)"),
        std::string::npos)
        << events;
}

// Browser tests see the window's pictures: the image scheme's addresses on the page's origin.
TEST_F(ServeTest, ServesPicturesThroughTheCache)
{
    FakeHttpServer pictures;
    FakeReply logo;
    logo.body = make_picture(PictureFormat::Png, 64, 64);
    logo.content_type = "image/png";
    pictures.route("/logo.png", logo);
    const std::string encoded = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(pictures.port()) + "%2Flogo.png";

    // Both views must give the picture's exact bytes, yet the fake server may see one request
    // only, so the second view has to come from the cache.
    for (int view = 0; view < 2; ++view) {
        auto reply = request(m_port, "/devodor/t?w=64&u=" + encoded);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.content_type, "image/png");
        EXPECT_EQ(reply.body, logo.body);
    }
    EXPECT_EQ(pictures.requests_for("/logo.png").size(), 1u);
    // An address with a scheme other than HTTP gets no picture, just a 404.
    EXPECT_EQ(request(m_port, "/devodor/t?w=64&u=ftp%3A%2F%2Fexample%2Fa.png").status, 404);
}

// The page reaches the media folder's files under /asset/, and nothing else.
TEST_F(ServeTest, ServesTheMediaFolderUnderAsset)
{
    const auto media = m_xdg.root() / "Videos" / "Vexa Player";
    write_file(media / "Movies" / "Dune" / "poster.jpg", "poster");
    write_file(m_xdg.root() / "private.txt", "private");
    // The link lies inside the media folder but leads out of it, so a check of the path's text
    // alone would let it through.
    std::filesystem::create_symlink(m_xdg.root() / "private.txt", media / "link.txt");
    struct Case {
        std::filesystem::path path;
        long status;
    };
    // The second path goes from Movies up to the media folder, then to Videos, then to the root,
    // and ends at private.txt. The refused paths all lead to a file that exists, so their 404
    // comes from the scope and not from a missing file.
    const Case cases[] = {
        { media / "Movies" / "Dune" / "poster.jpg", 200 },
        { media / "Movies" / ".." / ".." / ".." / "private.txt", 404 },
        { media / "link.txt", 404 },
        { m_xdg.root() / "private.txt", 404 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto reply = request(m_port, "/asset/" + util::percent_encode(c.path.string()));
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.body, "poster");
            EXPECT_EQ(reply.content_type, "image/jpeg");
        }
    }
}

// Hidden folders and files below the media folder stay private, while the application's own
// files, even of a title that starts with dots, are named so that the page sees them.
TEST_F(ServeTest, HiddenNamesBelowTheMediaFolderAreNotServed)
{
    const auto media = m_xdg.root() / "Videos" / "Vexa Player";
    write_file(media / ".hidden" / "secret.txt", "secret");
    write_file(media / "app" / "common" / ".mozilla" / "logins.json", "{}");
    // One name is hidden directly below the media folder and one lies deeper, behind ordinary
    // folders, so each part of the path has to be looked at.
    for (const auto& path :
        { media / ".hidden" / "secret.txt", media / "app" / "common" / ".mozilla" / "logins.json" }) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(request(m_port, "/asset/" + util::percent_encode(path.string())).status, 404);
    }

    FakeHttpServer pictures;
    const std::string poster(2000, 'p');
    pictures.route("/poster.jpg", FakeReply::text(poster));
    const nlohmann::json download = { { "download",
        { { "kind", "MOVIE" }, { "refId", 1 }, { "title", "...And Justice for All" },
            { "url", "http://127.0.0.1:9/f.mp4" },
            { "meta",
                { { "title", "...And Justice for All" }, { "poster", pictures.url("/poster.jpg") } } } } } };
    ASSERT_EQ(post(m_port, "download_add", download.dump()).status, 200);
    std::string poster_file;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    // The poster file is saved some time after download_add has answered, so the list is asked
    // again until the row names it.
    while (poster_file.empty() && Clock::now() < deadline) {
        const auto rows = nlohmann::json::parse(post(m_port, "downloads_list", "{}").body);
        if (rows.size() == 1 && rows[0]["meta"].contains("posterFile"))
            poster_file = rows[0]["meta"]["posterFile"];
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(poster_file.empty());
    // The file must lie directly in Movies. Had the title's leading dots been kept in its name, it
    // would count as hidden and the request below would get a 404.
    EXPECT_EQ(std::filesystem::path(poster_file).parent_path(), media / "Movies");
    const auto served = request(m_port, "/asset/" + util::percent_encode(poster_file));
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == poster);
}

// The highest resident memory of a process so far (VmHWM), in bytes; 0 when /proc cannot say.
std::int64_t peak_resident_bytes(pid_t pid)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    if (at == std::string::npos)
        return 0;
    // The kernel gives the number in kB behind the six characters of "VmHWM:", and stoll skips the
    // blanks before it and stops after the digits: 5120 kB becomes 5120 * 1024 = 5242880 bytes.
    return std::stoll(status.substr(at + 6)) * 1024;
}

// Counts the bytes and drops them, so the readers do not hold a gigabyte each in the test process.
std::size_t count_body(char*, std::size_t size, std::size_t count, void* out)
{
    *static_cast<std::uint64_t*>(out) += size * count;
    return size * count;
}

// A file far larger than the tool's memory goes out in pieces, also to several readers at once.
TEST_F(ServeTest, LargeAssetsAreStreamedInFlatMemory)
{
    constexpr std::uint64_t SIZE = 1ull << 30;
    const auto file = m_xdg.root() / "Videos" / "Vexa Player" / "Recordings" / "long.ts";
    write_file(file, "");
    std::filesystem::resize_file(file, SIZE); // sparse: no disk is used
    const std::string url
        = "http://127.0.0.1:" + std::to_string(m_port) + "/asset/" + util::percent_encode(file.string());
    // The mark never falls during the process's life, so it is taken before the requests, and only
    // the growth after it is held against the limit.
    const auto before = peak_resident_bytes(m_pid);
    ASSERT_GT(before, 0);

    struct Read {
        long status = 0;
        std::uint64_t bytes = 0;
    };
    // Sized once and not grown afterwards, because each thread keeps a reference to its element.
    std::vector<Read> reads(3);
    std::vector<std::thread> readers;
    for (auto& read : reads)
        readers.emplace_back([&url, &read] {
            // Each thread has its own handle, since a curl handle may not be used by two threads
            // at the same time.
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 250L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &count_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &read.bytes);
            curl_easy_perform(curl);
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &read.status);
            curl_easy_cleanup(curl);
        });
    for (auto& reader : readers)
        reader.join();
    for (const auto& read : reads) {
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.bytes, SIZE);
    }
    // Whole-file reads would hold a gigabyte per reader.
    EXPECT_LT(peak_resident_bytes(m_pid) - before, 64ll << 20) << "peak before " << before;
}

// A media folder set to the application's own data folder exposes the default folder in its
// place, and a media folder that changes takes the old one out of the page's reach: the scope
// follows each download queued.
TEST_F(ServeTest, TheAssetRouteNeverServesTheLibraryAndFollowsTheMediaFolder)
{
    const auto films = m_xdg.root() / "Films";
    write_file(films / "poster.jpg", "poster");
    int ref_id = 0;
    // Saves the setting and then queues a download, because it is the download that brings the
    // asset scope up to date. Each one gets a new refId and title. An ASSERT in here leaves only
    // this lambda, not the test.
    auto use_media_folder = [&](const std::filesystem::path& folder) {
        const nlohmann::json app = { { "key", "app" }, { "value", { { "mediaDir", folder.string() } } } };
        ASSERT_EQ(post(m_port, "settings_set", app.dump()).status, 200);
        const nlohmann::json download = { { "download",
            { { "kind", "MOVIE" }, { "refId", ++ref_id }, { "title", "Film " + std::to_string(ref_id) },
                { "url", "http://127.0.0.1:9/f.mp4" }, { "meta", nullptr } } } };
        auto queued = post(m_port, "download_add", download.dump());
        ASSERT_EQ(queued.status, 200) << queued.body;
    };
    auto status = [&](const std::filesystem::path& path) {
        return request(m_port, "/asset/" + util::percent_encode(path.string())).status;
    };
    // Makes sure that the 404 for the library below means a refusal and not a missing file.
    ASSERT_TRUE(std::filesystem::exists(m_xdg.data_dir() / "vexa.db"));

    use_media_folder(m_xdg.data_dir());
    EXPECT_EQ(status(m_xdg.data_dir() / "vexa.db"), 404);
    // The same poster is served while Films is the media folder and refused once the folder has
    // moved on, so the three steps have to stay in this order.
    use_media_folder(films);
    EXPECT_EQ(status(films / "poster.jpg"), 200);
    use_media_folder(m_xdg.root() / "Other");
    EXPECT_EQ(status(films / "poster.jpg"), 404);
}

// A process killed while it records leaves a RECORDING row; the next start finishes it as
// STOPPED with the size of the file, which is whole and playable.
TEST_F(ServeTest, ARecordingCutByAKillIsStoppedAtTheNextStart)
{
    FakeStreamServer stream(read_file(make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2")));
    const nlohmann::json rec = { { "rec", { { "channelName", "Killed" }, { "streamUrl", stream.url("/live/3.ts") } } } };
    auto added = post(m_port, "recording_add", rec.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    const auto id = nlohmann::json::parse(added.body).get<std::int64_t>();
    // Asks the tool anew at each call and gives the row of this recording, or null when there is
    // none. Reading a number from that null throws, which fails the test.
    auto listed = [&] {
        auto rows = nlohmann::json::parse(post(m_port, "recordings_list", "{}").body);
        for (const auto& row : rows)
            if (row["id"] == id)
                return row;
        return nlohmann::json();
    };
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    // Waits until enough has been recorded for the kill to fall in the middle of a recording with
    // data on disk. The deadline is shared with the second wait below.
    while (listed()["sizeBytes"].get<std::int64_t>() < 200'000 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(listed()["sizeBytes"].get<std::int64_t>(), 200'000);

    // SIGKILL cannot be caught, so the tool gets no chance to finish the row or the file, unlike
    // with stop().
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = 0;
    // Starts a second process on the same library and media folders, and m_port changes to its
    // port, which listed() then uses.
    SetUp();

    auto row = listed();
    EXPECT_EQ(row["state"], "STOPPED");
    const std::string file = row["filePath"];
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    // The state must be right at once, but the size may be filled in a little later, so it is
    // polled against the size on disk.
    while (listed()["sizeBytes"].get<std::int64_t>() != size && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    row = listed();
    EXPECT_EQ(row["sizeBytes"].get<std::int64_t>(), size);
    EXPECT_TRUE(row["stoppedAt"].is_number());
    // Counts the video packets to show that the cut file can still be read. The single quotes keep
    // a path with blanks, such as one below "Vexa Player", in one piece; ffprobe must be on the
    // PATH.
    const auto probe = "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                       "-of csv=p=0 '"
        + file + "' > '" + (m_output.path() / "probe.txt").string() + "'";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    EXPECT_GT(std::stoi(read_file(m_output.path() / "probe.txt")), 0);
}

} // namespace
} // namespace vexa::test
