#include "thumbs/thumb_cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/runtime.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "net/http_client.h"
#include "thumbs/cache_trim.h"
#include "thumbs/image_address.h"
#include "thumbs/thumbnail_image.h"
#include "util/folders.h"

namespace vexa::thumbs {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::thumbs";
// Jobs that may wait for a worker. Each is one picture the page asked for and none has
// arrived yet, so a full queue means the network is far behind; a request beyond it
// answers 404 and is asked again when the page next draws the picture.
constexpr std::size_t JOB_QUEUE_CAPACITY = 16'384;
// Idle workers wake this often; closing the queue wakes them at once.
constexpr auto IDLE_WAKE = std::chrono::minutes(10);

using Clock = std::chrono::steady_clock;

ThumbError too_large()
{
    return ThumbError { ThumbErrorCode::TooLarge, {} };
}

ThumbError network_error(const net::NetError& error)
{
    return ThumbError { ThumbErrorCode::Network, net::friendly_network_error(error) };
}

std::atomic<std::chrono::seconds::rep> s_download_timeout = DOWNLOAD_TIMEOUT.count();

// The body, at most BODY_LIMIT_BYTES of it, within DOWNLOAD_TIMEOUT in all: the client's
// own limit applies to each piece of a body, which a server trickling bytes would stretch.
Result<std::string, ThumbError> download(const std::string& url, std::stop_token stop)
{
    const std::chrono::seconds timeout(s_download_timeout.load());
    const auto deadline = Clock::now() + timeout;
    net::HttpRequest request;
    request.url = url;
    request.response_timeout = timeout;
    request.stop = stop;
    auto response = net::build_http_client().send(request);
    if (!response)
        return std::unexpected(network_error(response.error()));
    if (!response->is_success())
        return std::unexpected(ThumbError { ThumbErrorCode::HttpStatus, {}, response->status() });
    // An announced length over the cap fails before a byte of the body is read.
    if (const auto length = response->content_length(); length && *length > BODY_LIMIT_BYTES)
        return std::unexpected(too_large());

    std::string body;
    bool over = false;
    bool late = false;
    auto read = response->read_each([&](std::string_view piece) {
        if (body.size() + piece.size() > BODY_LIMIT_BYTES) {
            over = true;
            return false;
        }
        body.append(piece);
        late = Clock::now() > deadline;
        return !late;
    });
    if (over)
        return std::unexpected(too_large());
    if (late)
        return std::unexpected(ThumbError { ThumbErrorCode::Network, "the picture took too long to arrive" });
    if (!read)
        return std::unexpected(network_error(read.error()));
    return body;
}

// The entry appears whole or not at all: written under "<entry>.tmp", then renamed. A
// failure only costs the cache this entry; the waiting requests still get the picture. The
// pictures tell which channels and titles the user browses, so they are the user's alone,
// as every other file of the application (0600 in 0700 folders).
void store_entry(const std::filesystem::path& path, const std::string& bytes)
{
    if (!util::create_private_dir(path.parent_path()))
        return;
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    bool written = ::fchmod(fd, 0600) == 0;
    for (std::size_t at = 0; written && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        at += written ? static_cast<std::size_t>(n) : 0;
    }
    written = ::close(fd) == 0 && written;
    std::error_code error;
    if (!written) {
        std::filesystem::remove(temporary, error);
        return;
    }
    std::filesystem::rename(temporary, path, error);
}

Result<std::string, ThumbError> read_entry(const std::filesystem::path& path)
{
    // The trim may delete the entry meanwhile: then the open fails and the answer is 404.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return std::unexpected(ThumbError { ThumbErrorCode::Unreadable, path.filename().string() });
    std::string bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    if (in.bad())
        return std::unexpected(ThumbError { ThumbErrorCode::Unreadable, path.filename().string() });
    return bytes;
}

bool is_stored(const std::filesystem::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// After stop() the jobs still queued are answered 404 without a download.
Result<std::string, ThumbError> fetch_and_shrink(const ThumbJob& job, std::stop_token stop)
{
    if (stop.stop_requested())
        return std::unexpected(ThumbError { ThumbErrorCode::NotReady });
    auto body = VEXA_TRY(download(job.url, stop));
    return make_thumbnail(std::move(body), job.bucket);
}

} // namespace

void set_download_timeout_for_testing(std::chrono::seconds timeout)
{
    s_download_timeout.store(timeout.count());
}

std::size_t thumb_worker_count(unsigned processors)
{
    if (processors == 0)
        return 4;
    return std::clamp<std::size_t>(processors, 3, 6);
}

unsigned available_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

ThumbCache::ThumbCache(std::filesystem::path folder)
    : m_folder(std::move(folder))
    , m_jobs(JOB_QUEUE_CAPACITY)
{
}

std::shared_ptr<ThumbCache> ThumbCache::start(ThumbCacheOptions options)
{
    (void)util::create_private_dir(options.folder);
    std::shared_ptr<ThumbCache> cache(new ThumbCache(std::move(options.folder)));
    for (std::size_t i = 0; i < options.workers; ++i) {
        try {
            cache->m_workers.emplace_back([self = cache.get(), i](std::stop_token stop) {
                diagnostics::run_guarded("thumbs-" + std::to_string(i), [&] { self->run_worker(stop); });
            });
        } catch (const std::system_error& failure) {
            // Fewer workers only make pictures arrive more slowly.
            diagnostics::log_warn(LOG_TARGET, "thumbs: worker {} not started: {}", i, failure.what());
        }
    }
    if (options.trim_at_start) {
        try {
            cache->m_trim = std::jthread([folder = cache->m_folder](std::stop_token stop) {
                diagnostics::run_guarded("thumbs-trim", [&] { (void)trim_thumb_cache(folder, stop); });
            });
        } catch (const std::system_error& failure) {
            diagnostics::log_warn(LOG_TARGET, "thumbs: cache trim not started: {}", failure.what());
        }
    }
    return cache;
}

ThumbCache::~ThumbCache()
{
    stop();
}

void ThumbCache::stop()
{
    for (auto& worker : m_workers)
        worker.request_stop();
    m_trim.request_stop();
    m_jobs.close();
    for (auto& worker : m_workers)
        if (worker.joinable())
            worker.join();
    if (m_trim.joinable())
        m_trim.join();
    // Requests whose job never ran; dropped responders answer 404 outside the lock.
    Waiting left = m_waiting.with_lock([](Waiting& waiting) { return std::exchange(waiting, {}); });
}

void ThumbCache::handle_image_request(std::string_view address, ImageResponder responder)
{
    auto wanted = parse_image_address(address);
    if (!wanted || m_jobs.closed())
        return;
    const std::uint32_t bucket = width_bucket(wanted->width);
    std::filesystem::path path = cache_entry_path(m_folder, wanted->url, bucket);

    if (is_stored(path)) {
        // A refused job is dropped with its responder, which answers 404.
        (void)commands::runtime().spawn_blocking(
            [path = std::move(path), responder = std::move(responder)]() mutable {
                auto bytes = read_entry(path);
                responder.respond(bytes ? image_response(std::move(*bytes)) : not_found_response());
            });
        return;
    }

    const bool first = m_waiting.with_lock([&](Waiting& waiting) {
        auto [it, inserted] = waiting.try_emplace(path.native());
        it->second.push_back(std::move(responder));
        return inserted;
    });
    if (!first)
        return;
    // Queued after the lock is released; the key is in place, so equal requests join it.
    if (!m_jobs.try_send(ThumbJob { std::move(wanted->url), bucket, path }))
        (void)take_waiting(path);
}

std::vector<ImageResponder> ThumbCache::take_waiting(const std::filesystem::path& path)
{
    return m_waiting.with_lock([&](Waiting& waiting) {
        std::vector<ImageResponder> taken;
        if (auto it = waiting.find(path.native()); it != waiting.end()) {
            taken = std::move(it->second);
            waiting.erase(it);
        }
        return taken;
    });
}

void ThumbCache::run_worker(std::stop_token stop)
{
    while (true) {
        auto received = m_jobs.receive_until(Clock::now() + IDLE_WAKE);
        if (received.status == util::ReceiveStatus::Closed)
            break;
        if (received.status == util::ReceiveStatus::TimedOut)
            continue;
        const ThumbJob& job = *received.value;
        Result<std::string, ThumbError> outcome = fetch_and_shrink(job, stop);
        if (outcome)
            store_entry(job.path, *outcome);
        // The key goes before the answers, so a request arriving now finds the stored entry
        // or, after a failure, queues a fresh job.
        auto waiting = take_waiting(job.path);
        if (!outcome) {
            diagnostics::log_debug(LOG_TARGET, "thumb {}: {}", job.url, thumb_error_text(outcome.error()));
            continue; // dropping the responders answers 404
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            // Each answer gets its own bytes; the last takes the outcome itself.
            waiting[i].respond(image_response(i + 1 == waiting.size() ? std::move(*outcome) : *outcome));
        }
    }
    release_thread_buffers();
}

ImageResponse image_request_blocking(
    ThumbCache& cache, std::string_view address, std::chrono::milliseconds timeout)
{
    auto promise = std::make_shared<std::promise<ImageResponse>>();
    auto answer = promise->get_future();
    cache.handle_image_request(address,
        ImageResponder([promise](ImageResponse response) { promise->set_value(std::move(response)); }));
    if (answer.wait_for(timeout) != std::future_status::ready)
        return not_found_response();
    return answer.get();
}

} // namespace vexa::thumbs
