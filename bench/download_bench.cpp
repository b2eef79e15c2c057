// A 1 GiB download over loopback HTTP through the download worker, beside `curl -o` of the
// same address in the same run. The server is a child process that sends the bytes as it
// makes them (no file behind it), so both clients meet the same source. Prints both times,
// the throughput ratio (aim: at least 0.9 of curl's) and how much the peak resident memory
// of this process grew over the download (aim: under 16 MiB).
//
//     vexa_download_bench [mebibytes]
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/library_database.h"
#include "data/settings_store.h"
#include "data/writer.h"
#include "recording/download_store.h"
#include "recording/downloads.h"
#include "recording/recorder.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Linux reports ru_maxrss in KiB, hence the division by 1024. The figure is a high-water mark that
// never falls, so the difference of two readings shows only growth beyond the earlier peak.
// RUSAGE_SELF leaves out child processes, so neither curl nor the server counts.
double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Serves every connection `size` bytes with a Content-Length, one request per connection.
[[noreturn]] void serve(int listener, std::uint64_t size)
{
    // Filled once before the accept loop, so that each forked child inherits the block ready to
    // send.
    std::string block(1 << 20, '\0');
    // The pattern repeats every 251 bytes: 0, 131, 11 (262 - 251), 142 and so on.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 % 251);
    while (true) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // A process per connection lets several downloads run at once. The child leaves through
        // _exit, so it runs none of the exit handlers and flushes none of the stdio buffers it
        // inherited.
        if (fork() == 0) {
            std::string head;
            char buffer[4096];
            // The blank line may arrive split over two reads, so the search covers everything
            // gathered so far. The request is not parsed: any path or header gets the same full
            // answer.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    _exit(0);
                head.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string answer
                = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: "
                              "{}\r\nConnection: close\r\n\r\n",
                    size);
            (void)!write(fd, answer.data(), answer.size());
            std::uint64_t left = size;
            while (left > 0) {
                const std::size_t piece = left < block.size() ? static_cast<std::size_t>(left) : block.size();
                const ssize_t n = write(fd, block.data(), piece);
                if (n <= 0)
                    _exit(0);
                // A socket may take less than the piece offered, so only the bytes it accepted are
                // counted off.
                left -= static_cast<std::uint64_t>(n);
            }
            close(fd);
            _exit(0);
        }
        // The parent's copy must go too, or the connection would stay open after the child ends.
        close(fd);
        // Collects children that have already finished, without waiting for those still sending.
        while (waitpid(-1, nullptr, WNOHANG) > 0) { }
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vexa;
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t size = mib << 20;

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at zero, so bind picks a free one and getsockname writes it back into
    // address for the URL.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 16) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    // The socket already listens before the fork, so a client that connects before the child
    // reaches accept waits in the backlog instead of being refused.
    const pid_t child = fork();
    if (child == 0)
        serve(listener, size);
    close(listener);
    const std::string url = fmt::format("http://127.0.0.1:{}/film.mp4", ntohs(address.sin_port));

    test::TempDir dir;
    fmt::print("download of {} MiB from {}\n", mib, url);

    // curl -o, the floor.
    const auto curl_file = dir.path() / "curl.mp4";
    const auto curl_start = Clock::now();
    const int curl_status = std::system(fmt::format("curl -s -o '{}' '{}'", curl_file.string(), url).c_str());
    // Includes starting the shell and curl, as well as the transfer.
    const double curl_s = std::chrono::duration<double>(Clock::now() - curl_start).count();
    const auto curl_size = std::filesystem::file_size(curl_file);
    std::filesystem::remove(curl_file);

    auto database = data::open_library_database(dir.path() / "data").value();
    const nlohmann::json app = { { "mediaDir", (dir.path() / "media").string() } };
    // Stored before the recorder exists, so the setting is in place when the download is queued.
    database.writer->with_lock(
        [&](data::Connection& writer) { (void)data::store_setting(writer, "app", app.dump()); });
    auto recorder = std::make_shared<recording::Recorder>(
        recording::RecorderSetup { .db_path = database.db_path, .db = database.writer });
    // Read after the database and recorder are set up, so their memory belongs to the baseline.
    const double rss_before = peak_rss_mib();
    const auto start = Clock::now();
    const auto id
        = recording::queue_download(*recorder, { .kind = "MOVIE", .ref_id = 1, .title = "Film", .url = url })
              .value();
    recording::DownloadRow row;
    while (true) {
        row = **recording::load_download(*database.writer, id);
        if (row.state == "COMPLETED" || row.state == "FAILED")
            break;
        // Polling can add about 10 ms to the measured time, which is 1% of a one-second run.
        std::this_thread::sleep_for(10ms);
    }
    // Taken before the shutdown, so that stopping the recorder is not timed.
    const double ours_s = std::chrono::duration<double>(Clock::now() - start).count();
    const double rss_after = peak_rss_mib();
    recorder->shutdown();
    // The server loops forever, so it takes a signal to end it before waitpid can return.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);

    const double mib_d = static_cast<double>(mib);
    fmt::print("curl -o:          {:.2f} s  {:.0f} MiB/s  (exit {}, {} bytes)\n", curl_s, mib_d / curl_s,
        curl_status, curl_size);
    fmt::print("download worker:  {:.2f} s  {:.0f} MiB/s  ({}, {} bytes{})\n", ours_s, mib_d / ours_s,
        row.state, row.done_bytes, row.error ? ", " + *row.error : "");
    // Both sides are rated on the same size, so the throughput ratio reduces to the times
    // inverted: curl at 0.9 s against 1.2 s here gives 0.75.
    fmt::print("throughput ratio: {:.2f} of curl's (aim >= 0.90)\n", curl_s / ours_s);
    fmt::print("peak RSS:         {:.1f} MiB before, {:.1f} MiB after: +{:.1f} MiB (aim < 16)\n", rss_before,
        rss_after, rss_after - rss_before);
    // Only completion and the exact byte count decide the exit code; a missed speed or memory aim
    // is just printed.
    return row.state == "COMPLETED" && row.done_bytes == static_cast<std::int64_t>(size) ? 0 : 1;
}
