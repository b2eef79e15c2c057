#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/fake_http_server.h"
#include "fakes/fake_stream_server.h"
#include "player/player_fixtures.h"
#include "recording/own_connection.h"
#include "recording/recording_pieces.h"
#include "recording/recording_worker.h"
#include "recording/recordings.h"
#include "recording_fixtures.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

std::string channel_bytes()
{
    static const std::string bytes
        = test::read_file(test::make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2"));
    return bytes;
}

// The virtual instants at which the server saw each request.
struct RequestTimes {
    explicit RequestTimes(test::FakeStreamServer& server, const RecorderClock& clock)
    {
        server.on_request([this, &clock] {
            std::lock_guard lock(mutex);
            times.push_back(clock.unix_ms());
        });
    }
    std::vector<std::int64_t> gaps_s()
    {
        std::lock_guard lock(mutex);
        std::vector<std::int64_t> gaps;
        for (std::size_t i = 1; i < times.size(); ++i)
            gaps.push_back((times[i] - times[i - 1]) / 1000);
        return gaps;
    }
    std::mutex mutex;
    std::vector<std::int64_t> times;
};

NewRecording instant(std::string url)
{
    return NewRecording { .channel_name = "Copy", .stream_url = std::move(url) };
}

TEST(OwnConnection, TheModeFollowsTheAddress)
{
    EXPECT_TRUE(is_hls_address("http://h/live/1.M3U8?token=abc"));
    EXPECT_TRUE(is_hls_address("http://h/play?u=x.m3u8&t=1"));
    EXPECT_FALSE(is_hls_address("http://h/live/1.ts"));
    for (const auto* url : { "http://h/live/1.M3U8", "rtmp://h/live/1", "RTSP://h/1", "rtmps://h/x.ts" })
        EXPECT_TRUE(records_through_private_player(url)) << url;
    for (const auto* url : { "http://h/live/1.ts", "HTTPS://h/movie/u/p/1.mkv" })
        EXPECT_FALSE(records_through_private_player(url)) << url;
    EXPECT_EQ(hls_part_path("/m/Film - 2025-03-01 20-05.ts"), "/m/Film - 2025-03-01 20-05.ts.hls.ts");
    EXPECT_EQ(server_returned_text(404), "Server returned 404 Not Found");
    EXPECT_EQ(server_returned_text(599), "Server returned 599 <unknown status code>");
}

// Every failed request is retried 2 s later; the sixth failure ends the recording with the
// last status, and with nothing written it is FAILED and leaves no empty file.
TEST(OwnConnection, ACopyThatKeepsGetting404Fails)
{
    auto clock = std::make_shared<test::VirtualClock>();
    test::RecorderRig rig(clock);
    test::FakeStreamServer server(channel_bytes());
    server.set_script({ .status = 404 });
    RequestTimes requests(server, *clock);

    const auto id = insert_recording(*rig.recorder, instant(server.url("/live/404.ts"))).value();
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "FAILED");
    EXPECT_EQ(row.error, "Server returned 404 Not Found");
    EXPECT_EQ(row.size_bytes, 0);
    EXPECT_EQ(requests.gaps_s(), (std::vector<std::int64_t> { 2, 2, 2, 2, 2 }));
    EXPECT_TRUE(rig.worker_ended(id));
    EXPECT_FALSE(std::filesystem::exists(row.file_path));
}

// Empty connections back off 1, 2, 4, 8 and 16 s; the sixth ends the recording.
TEST(OwnConnection, EmptyConnectionsBackOffThenFail)
{
    auto clock = std::make_shared<test::VirtualClock>();
    test::RecorderRig rig(clock);
    test::FakeStreamServer server(channel_bytes());
    server.set_script({ .empty_body = true });
    RequestTimes requests(server, *clock);

    const auto id = insert_recording(*rig.recorder, instant(server.url("/live/empty.ts"))).value();
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "FAILED");
    EXPECT_EQ(row.error, "The stream kept disconnecting");
    EXPECT_EQ(requests.gaps_s(), (std::vector<std::int64_t> { 1, 2, 4, 8, 16 }));
}

// A stream that delivers a little and closes, again and again, is no error: every connection
// that delivered sets the count back, and the waits grow to 30 s and stay there.
TEST(OwnConnection, ShortConnectionsWithDataGoOnUntilStopped)
{
    auto clock = std::make_shared<test::VirtualClock>();
    test::RecorderRig rig(clock);
    test::FakeStreamServer server(channel_bytes());
    server.set_script({ .bytes_per_connection = 40'000, .pause = 1ms });
    RequestTimes requests(server, *clock);

    const auto id = insert_recording(*rig.recorder, instant(server.url("/live/short.ts"))).value();
    ASSERT_TRUE(test::eventually([&] { return server.requests() >= 9; }));
    stop_recording(*rig.recorder, id);
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_GE(row.size_bytes, 8 * 40'000);
    EXPECT_EQ(row.size_bytes, test::size_of(row.file_path));
    auto gaps = requests.gaps_s();
    gaps.resize(7);
    EXPECT_EQ(gaps, (std::vector<std::int64_t> { 1, 2, 4, 8, 16, 30, 30 }));
}

// A recording of a live channel over the copy: the body goes straight into the file until
// the user stops it.
TEST(OwnConnection, ACopyRecordsUntilStopped)
{
    test::RecorderRig rig(std::make_shared<RecorderClock>());
    test::FakeStreamServer server(channel_bytes());
    const auto id = insert_recording(*rig.recorder, instant(server.url("/live/1.ts"))).value();
    const auto file = rig.row(id).file_path;
    ASSERT_TRUE(test::eventually([&] { return rig.row(id).size_bytes > 100'000; }));
    stop_recording(*rig.recorder, id);
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_EQ(row.size_bytes, test::size_of(file));
    ASSERT_TRUE(row.started_at && row.stopped_at);
    EXPECT_EQ(test::read_file(file).substr(0, 1000), channel_bytes().substr(0, 1000));
}

// A stream that answers and then sends nothing, stopped by the user: STOPPED as any stop
// before the end, but no empty file is left and the row says why there is nothing to play.
TEST(OwnConnection, AStoppedRecordingThatGotNothingLeavesNoFile)
{
    test::RecorderRig rig(std::make_shared<RecorderClock>());
    test::FakeStreamServer server(channel_bytes());
    server.set_paused(true);
    const auto id = insert_recording(*rig.recorder, instant(server.url("/live/silent.ts"))).value();
    const auto file = rig.row(id).file_path;
    ASSERT_TRUE(test::eventually([&] { return server.requests() >= 1 && std::filesystem::exists(file); }));
    stop_recording(*rig.recorder, id);
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_EQ(row.error, std::string(NOTHING_RECORDED_TEXT));
    EXPECT_EQ(row.size_bytes, 0);
    EXPECT_TRUE(rig.worker_ended(id));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(file).parent_path()));
}

// An HLS address is recorded by a private headless libmpv into "{file}.hls.ts"; when the
// playlist ends the player goes idle and the piece is joined into the file.
TEST(OwnConnection, HlsGoesThroughAPrivatePlayerUntilTheStreamEnds)
{
    test::TempDir site;
    auto clip = test::make_clip("rec-hls-source.mkv", "yellow", 3.0);
    auto command = fmt::format("ffmpeg -nostdin -loglevel error -y -i '{}' -c:v mpeg2video -c:a mp2 -f hls "
                               "-hls_time 1 -hls_list_size 0 '{}'",
        clip.string(), (site.path() / "live.m3u8").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    test::FakeHttpServer server;
    for (const auto& entry : std::filesystem::directory_iterator(site.path())) {
        auto name = entry.path().filename().string();
        auto type = name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t";
        server.route(
            "/" + name, test::FakeReply { .body = test::read_file(entry.path()), .content_type = type });
    }

    test::RecorderRig rig(std::make_shared<RecorderClock>());
    const auto id = insert_recording(*rig.recorder, instant(server.url("/live.m3u8?token=abc"))).value();
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_EQ(row.error, "The stream ended");
    EXPECT_GT(row.size_bytes, 0);
    EXPECT_EQ(row.size_bytes, test::size_of(row.file_path));
    EXPECT_FALSE(std::filesystem::exists(hls_part_path(row.file_path)));
    // What was joined is MPEG-TS: packets of 188 bytes, each starting with 0x47.
    const auto bytes = test::read_file(row.file_path);
    ASSERT_GE(bytes.size(), 188u * 2);
    EXPECT_EQ(bytes[0], 0x47);
    EXPECT_EQ(bytes[188], 0x47);
}

// A live HLS channel made of a clip's one-second segments: the playlist shows a window of
// the segments that are out so far (one more each second), and ends once the player has
// taken three segments after the outage. When the player asks for segment 5 the server goes
// down for 3 s, answering 503 to everything.
class LiveHlsServer {
public:
    explicit LiveHlsServer(const std::filesystem::path& folder)
    {
        std::istringstream playlist(test::read_file(folder / "vod.m3u8"));
        std::string line;
        while (std::getline(playlist, line))
            if (!line.empty() && line.front() != '#')
                m_segments.push_back(line);
        for (std::size_t i = 0; i < m_segments.size(); ++i) {
            m_server.route("/" + m_segments[i],
                [this, i, body = test::read_file(folder / m_segments[i])](const test::FakeRequest&) {
                    if (down())
                        return test::FakeReply::text("down", 503);
                    std::lock_guard lock(m_mutex);
                    if (i >= 5 && !m_down_from)
                        m_down_from = std::chrono::steady_clock::now();
                    if (m_down_from && std::chrono::steady_clock::now() >= *m_down_from + OUTAGE)
                        ++m_after_outage;
                    m_served.push_back(i);
                    auto reply = test::FakeReply::text(body);
                    reply.content_type = "video/mp2t";
                    return reply;
                });
        }
        m_server.route("/live.m3u8", [this](const test::FakeRequest&) {
            if (down())
                return test::FakeReply::text("down", 503);
            auto reply = test::FakeReply::text(live_playlist());
            reply.content_type = "application/vnd.apple.mpegurl";
            return reply;
        });
    }

    std::string url() const { return m_server.url("/live.m3u8"); }
    std::size_t segments() const { return m_segments.size(); }
    bool served(std::size_t index) const
    {
        std::lock_guard lock(m_mutex);
        return std::find(m_served.begin(), m_served.end(), index) != m_served.end();
    }
    bool outage_began() const
    {
        std::lock_guard lock(m_mutex);
        return m_down_from.has_value();
    }

private:
    static constexpr auto OUTAGE = 3s;

    bool down() const
    {
        std::lock_guard lock(m_mutex);
        return down_locked();
    }
    bool down_locked() const
    {
        const auto now = std::chrono::steady_clock::now();
        // The request that begins the outage is still answered.
        return m_down_from && now > *m_down_from + 1ms && now < *m_down_from + OUTAGE;
    }

    std::string live_playlist()
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (!m_first)
            m_first = now;
        const bool ended = m_after_outage >= 3;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *m_first).count();
        const std::size_t out
            = ended ? m_segments.size() : std::min<std::size_t>(m_segments.size() - 1, 3 + seconds);
        const std::size_t first = out > 5 ? out - 5 : 0;
        std::string text = fmt::format(
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:{}\n", first);
        for (std::size_t i = first; i < out; ++i)
            text += fmt::format("#EXTINF:1.0,\n{}\n", m_segments[i]);
        if (ended)
            text += "#EXT-X-ENDLIST\n";
        return text;
    }

    test::FakeHttpServer m_server;
    std::vector<std::string> m_segments;
    mutable std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_first;
    std::optional<std::chrono::steady_clock::time_point> m_down_from;
    std::size_t m_after_outage = 0;
    std::vector<std::size_t> m_served;
};

// A live HLS stream that drops for 3 s after it has played is loaded again, with the copy's
// back-off, and recorded to its end.
TEST(OwnConnection, HlsThatDropsOnceIsRecordedToTheEnd)
{
    test::TempDir site;
    auto clip = test::make_clip("rec-hls-live.mkv", "blue", 14.0);
    auto command = fmt::format("ffmpeg -nostdin -loglevel error -y -i '{}' -c:v mpeg2video -force_key_frames "
                               "\"expr:gte(t,n_forced)\" -c:a mp2 -f hls "
                               "-hls_time 1 -hls_list_size 0 -hls_segment_filename '{}' '{}'",
        clip.string(), (site.path() / "seg%d.ts").string(), (site.path() / "vod.m3u8").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    LiveHlsServer server(site.path());
    ASSERT_GE(server.segments(), 12u);

    test::RecorderRig rig(std::make_shared<RecorderClock>());
    const auto id = insert_recording(*rig.recorder, instant(server.url())).value();
    ASSERT_TRUE(test::eventually([&] { return server.outage_began(); }));
    const auto before_outage = rig.row(id).size_bytes;
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_EQ(row.error, "The stream ended");
    EXPECT_TRUE(server.served(server.segments() - 1));
    EXPECT_GT(row.size_bytes, before_outage);
    EXPECT_EQ(row.size_bytes, test::size_of(row.file_path));
    EXPECT_FALSE(std::filesystem::exists(hls_part_path(row.file_path)));
}

// A free port on the loopback address (closed again: the caller listens on it).
std::uint16_t free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// True once something listens on the loopback port (read from /proc, so that the one client
// an rtmp listener takes is not spent on asking).
bool listening_on(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    const auto local = fmt::format("0100007F:{:04X}", port);
    std::string line;
    while (std::getline(table, line)) {
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    }
    return false;
}

// ffmpeg serving a file once, in real time, to the first rtmp client; ended with the test.
class RtmpServer {
public:
    RtmpServer(const std::filesystem::path& file, std::uint16_t port)
    {
        const auto input = file.string();
        const auto address = fmt::format("rtmp://127.0.0.1:{}/live/channel", port);
        const char* argv[] = { "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i", input.c_str(), "-c",
            "copy", "-f", "flv", "-listen", "1", address.c_str(), nullptr };
        if (::posix_spawnp(&m_pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
    }
    ~RtmpServer()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    RtmpServer(const RtmpServer&) = delete;
    RtmpServer& operator=(const RtmpServer&) = delete;
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// The copy speaks only HTTP: an rtmp stream is recorded by the private player, to its end.
TEST(OwnConnection, RtmpGoesThroughAPrivatePlayer)
{
    auto clip = test::make_clip("rec-rtmp-source.mp4", "purple", 3.0, "-c:v libx264 -g 10 -c:a aac");
    const auto port = free_port();
    RtmpServer server(clip, port);
    ASSERT_TRUE(server.started());
    const auto deadline = std::chrono::steady_clock::now() + test::ROW_CEILING;
    while (!listening_on(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(listening_on(port));

    test::RecorderRig rig(std::make_shared<RecorderClock>());
    const auto id
        = insert_recording(*rig.recorder, instant(fmt::format("rtmp://127.0.0.1:{}/live/channel", port)))
              .value();
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "STOPPED") << row.error.value_or("");
    EXPECT_EQ(row.error, "The stream ended");
    EXPECT_GT(row.size_bytes, 0);
    const auto bytes = test::read_file(row.file_path);
    ASSERT_GE(bytes.size(), 188u * 2);
    EXPECT_EQ(bytes[0], 0x47);
    EXPECT_EQ(bytes[188], 0x47);
}

// An address that cannot be reached fails the recording, and the stored text keeps no
// credential of the address.
TEST(OwnConnection, AFailedAddressLeavesNoCredentialInTheRow)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    const auto id
        = insert_recording(*rig.recorder, instant("rtmp://alice:s3cret@127.0.0.1:9/live/alice/s3cret/7"))
              .value();
    auto row = rig.wait_final(id);
    EXPECT_EQ(row.state, "FAILED");
    ASSERT_TRUE(row.error);
    EXPECT_FALSE(row.error->empty());
    EXPECT_EQ(row.error->find("s3cret"), std::string::npos) << *row.error;
}

} // namespace
} // namespace vexa::recording
