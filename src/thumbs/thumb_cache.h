// The picture cache behind the image scheme: answers each request from its disk entry, or
// queues one download per missing entry that every equal request joins, and runs the
// "thumbs-N" workers that fetch, shrink, store and answer, and the one-time "thumbs-trim"
// pass. Made by setup and registered as shared state; the webview's scheme handler and
// vexa-dev serve call handle_image_request from any thread. Destroying it (or stop()) ends
// the downloads in progress and answers every waiting request 404.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "thumbs/image_response.h"
#include "util/channel.h"
#include "util/guarded.h"

namespace vexa::thumbs {

// The largest body a picture download may have; a longer one fails with "too large".
inline constexpr std::size_t BODY_LIMIT_BYTES = 20'971'520;

// Each download must be complete within this (the client's connect limit applies too).
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT { 20 };

// Puts another limit in DOWNLOAD_TIMEOUT's place for the downloads that start after it, so that
// a test of what a body holds does not depend on how fast a busy machine moves it.
void set_download_timeout_for_testing(std::chrono::seconds timeout);

// One download for the workers.
struct ThumbJob {
    std::string url; // http:// or https://
    std::uint32_t bucket = 0;
    std::filesystem::path path; // the cache entry
};

// Workers for `processors` available to the process: clamped to 3..6, 4 when unknown (0).
std::size_t thumb_worker_count(unsigned processors);

// The processors this process may run on (its affinity mask), 0 when unknown.
unsigned available_processors();

struct ThumbCacheOptions {
    std::filesystem::path folder; // created here; failing that, pictures are served unstored
    std::size_t workers = 4;
    bool trim_at_start = true;
};

class ThumbCache {
public:
    // Creates the folder (ignoring failure) and starts the workers and the trim pass.
    static std::shared_ptr<ThumbCache> start(ThumbCacheOptions options);

    ~ThumbCache();
    ThumbCache(const ThumbCache&) = delete;
    ThumbCache& operator=(const ThumbCache&) = delete;

    // Answers one scheme request; only the query of `address` counts. Returns at once: a
    // cached entry is read on the blocking pool, a missing one is downloaded by a worker,
    // and `responder` is answered from there. Any failure answers 404.
    void handle_image_request(std::string_view address, ImageResponder responder);

    // Ends the workers (downloads in progress are cancelled) and the trim pass, and answers
    // 404 to every request still waiting. Later requests answer 404. Idempotent; not from a
    // worker.
    void stop();

    const std::filesystem::path& folder() const { return m_folder; }
    // How many workers started; for tests and the log.
    std::size_t worker_count() const { return m_workers.size(); }

private:
    explicit ThumbCache(std::filesystem::path folder);

    using Waiting = std::unordered_map<std::string, std::vector<ImageResponder>>;

    void run_worker(std::stop_token stop);
    // Removes the entry's key and returns the requests that waited on it.
    std::vector<ImageResponder> take_waiting(const std::filesystem::path& path);

    // Set at start, read-only after.
    const std::filesystem::path m_folder;

    // Thread-safe on their own.
    util::Channel<ThumbJob> m_jobs;
    util::Guarded<Waiting> m_waiting; // keyed by entry path; only lookups and short updates

    // Started by start(), joined by stop().
    std::vector<std::jthread> m_workers;
    std::jthread m_trim;
};

// Runs one request to its answer on the calling thread, waiting at most `timeout`
// (then 404): for callers that answer synchronously, such as an HTTP server thread.
ImageResponse image_request_blocking(
    ThumbCache& cache, std::string_view address, std::chrono::milliseconds timeout);

} // namespace vexa::thumbs
