#include "recording/download_worker.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/net_error.h"
#include "recording/download_store.h"
#include "recording/recorder.h"
#include "recording/recorder_clock.h"
#include "util/white_space.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t READ_BYTES = 524'288;
// Why a download stopped when the server answers a request for the whole file with a slice.
constexpr std::string_view WRONG_PART_TEXT = "the server sent a part of the file that does not fit";
constexpr auto PROGRESS_EVERY = 700ms;

struct Outcome {
    enum Kind { Completed, Cancelled, Failed } kind = Failed;
    std::string error;
};

Outcome failed(std::string text)
{
    return { Outcome::Failed, std::move(text) };
}

std::string system_text(int error)
{
    return std::system_category().message(error);
}

struct FileCloser {
    int fd = -1;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// N of "Content-Range: bytes */N", the answer of a range that starts at the body's end.
std::optional<std::int64_t> unsatisfied_range_length(const net::HttpResponse& response)
{
    auto header = response.headers().find("Content-Range");
    if (!header)
        return std::nullopt;
    constexpr std::string_view PREFIX = "bytes */";
    std::string_view text = *header;
    if (!text.starts_with(PREFIX))
        return std::nullopt;
    text.remove_prefix(PREFIX.size());
    std::int64_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return length;
}

// "Content-Range: bytes FIRST-LAST/TOTAL" of a 206; TOTAL may be "*" (unknown).
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> total;
};

std::optional<std::int64_t> whole_number(std::string_view text)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<ContentRange> content_range(const net::HttpResponse& response)
{
    auto header = response.headers().find("Content-Range");
    if (!header)
        return std::nullopt;
    std::string_view text = util::trim_white_space(*header);
    // The unit's name ignores letter case.
    constexpr std::string_view UNIT = "bytes ";
    if (text.size() < UNIT.size())
        return std::nullopt;
    for (std::size_t i = 0; i < UNIT.size(); ++i)
        if ((text[i] | 0x20) != UNIT[i])
            return std::nullopt;
    text.remove_prefix(UNIT.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    auto first = whole_number(text.substr(0, dash));
    auto last = whole_number(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range { .first = *first, .last = *last };
    if (const auto total = text.substr(slash + 1); total != "*") {
        range.total = whole_number(total);
        if (!range.total)
            return std::nullopt;
    }
    return range;
}

// The final size of the file when a 206 continues the part file of `existing` bytes, else
// nothing. It continues it only when its body starts exactly where the part file ends and
// runs to the end of the file, and the file's size it names (when it names one) is the size
// an earlier answer gave (`known_total`, 0 when none did): a server that sends another slice
// (from the start, or a capped piece) or a file changed meanwhile would otherwise leave a
// longer, shorter or mixed file that reads as complete.
std::optional<std::int64_t> continuing_total(
    const net::HttpResponse& response, std::int64_t existing, std::int64_t known_total)
{
    const auto range = content_range(response);
    if (!range || range->first != existing)
        return std::nullopt;
    const auto length = response.content_length();
    if (length && static_cast<std::int64_t>(*length) != range->last - range->first + 1)
        return std::nullopt;
    if (range->total
        && (*range->total != range->last + 1 || (known_total > 0 && *range->total != known_total)))
        return std::nullopt;
    if (range->total)
        return *range->total;
    return existing + (length ? static_cast<std::int64_t>(*length) : 0);
}

// The part file takes the target's place; answers the failure's text.
std::optional<std::string> finish_file(const std::filesystem::path& part, const std::filesystem::path& file)
{
    std::error_code error;
    std::filesystem::remove(file, error);
    std::filesystem::rename(part, file, error);
    if (error)
        return finish_error_text(error);
    return std::nullopt;
}

class Transfer {
public:
    Transfer(
        Recorder& recorder, const DownloadRow& row, const std::atomic<bool>& cancel, std::stop_token stop)
        : m_recorder(recorder)
        , m_row(row)
        , m_cancel(cancel)
        , m_stop(std::move(stop))
    {
    }

    Outcome run()
    {
        const std::filesystem::path file(m_row.file_path);
        const auto folder = file.parent_path();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return failed(fmt::format("Cannot create {}: {}", folder.string(), error.message()));
        const std::filesystem::path part(m_row.file_path + ".part");
        const auto part_size = std::filesystem::file_size(part, error);
        const std::int64_t existing = error ? 0 : static_cast<std::int64_t>(part_size);

        // No limit on the whole transfer: only on connecting, the head and each read.
        net::HttpClient client(net::ClientOptions { .connect_timeout = 20s,
            .response_timeout = 30s,
            .total_timeout = std::chrono::hours(24 * 365),
            .max_body_bytes = std::numeric_limits<std::uint64_t>::max(),
            .max_redirects = 10 });
        std::int64_t from = existing;
        auto response = send(client, from);
        if (!response) {
            if (cancelled())
                return { Outcome::Cancelled, {} };
            return failed(download_network_error(response.error()));
        }
        // The part file already holds the whole body: the server can send nothing more.
        if (response->status() == 416 && existing > 0 && unsatisfied_range_length(*response) == existing) {
            m_done = existing;
            if (auto finished = finish_file(part, file))
                return failed(*finished);
            return { Outcome::Completed, {} };
        }
        std::optional<std::int64_t> range_total;
        if (response->status() == 206) {
            range_total = continuing_total(*response, from, m_row.total_bytes);
            if (!range_total && from > 0) {
                // Appending this body would corrupt the file: start again from zero, with a
                // request that asks for the whole file.
                diagnostics::log_info(LOG_TARGET,
                    "download {}: the server's partial answer does not continue the {} bytes kept; "
                    "starting again",
                    m_row.id, existing);
                from = 0;
                response = send(client, from);
                if (!response) {
                    if (cancelled())
                        return { Outcome::Cancelled, {} };
                    return failed(download_network_error(response.error()));
                }
                if (response->status() == 206)
                    range_total = continuing_total(*response, from, 0);
            }
            if (response->status() == 206 && !range_total)
                return failed(net::download_interrupted_text(WRONG_PART_TEXT));
        }
        if (!response->is_success())
            return failed(download_http_error(response->status()));

        FileCloser out;
        const auto length = response->content_length();
        if (response->status() == 206 && from > 0) {
            out.fd = ::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            m_done = from;
            m_total = *range_total;
        } else {
            // A server that ignores the range sends the whole file: it replaces the part file.
            out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            m_done = 0;
            m_total = range_total ? *range_total : length ? static_cast<std::int64_t>(*length) : 0;
        }
        if (out.fd < 0)
            return failed(fmt::format("Cannot write file: {}", system_text(errno)));
        (void)run_download_statement(*m_recorder.db,
            "UPDATE downloads SET total_bytes=?2, done_bytes=?3 WHERE id=?1", m_row.id, m_total, m_done);
        const RecorderClock& clock = *m_recorder.clock;
        auto last_progress = clock.steady();

        while (true) {
            if (cancelled()) {
                (void)run_download_statement(
                    *m_recorder.db, "UPDATE downloads SET done_bytes=?2 WHERE id=?1", m_row.id, m_done);
                return { Outcome::Cancelled, {} };
            }
            auto piece = response->read_some(READ_BYTES);
            if (!piece) {
                if (cancelled())
                    continue; // recorded as cancelled above
                // A body cut short is judged below against the announced length.
                if (net::body_ended_early(piece.error()))
                    break;
                return failed(net::download_interrupted_text(piece.error().description));
            }
            if (piece->empty())
                break;
            if (auto written = m_recorder.file_writer->write_all(out.fd, *piece))
                return failed(write_error_text(written));
            m_done += static_cast<std::int64_t>(piece->size());
            if (clock.steady() - last_progress > PROGRESS_EVERY) {
                (void)run_download_statement(
                    *m_recorder.db, "UPDATE downloads SET done_bytes=?2 WHERE id=?1", m_row.id, m_done);
                emit_downloads_changed(m_recorder);
                last_progress = clock.steady();
            }
        }
        const int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            return failed(write_error_text(std::error_code(errno, std::system_category())));
        if (m_total > 0 && m_done < m_total)
            return failed("Download ended early; resume to continue");
        if (auto finished = finish_file(part, file))
            return failed(*finished);
        return { Outcome::Completed, {} };
    }

    std::int64_t done() const { return m_done; }

private:
    bool cancelled() const { return m_cancel.load() || m_stop.stop_requested(); }

    // GETs the row's address, asking for the rest of the file from `from` when above 0.
    Result<net::HttpResponse, net::NetError> send(const net::HttpClient& client, std::int64_t from) const
    {
        net::HttpRequest request;
        request.url = m_row.url;
        if (from > 0)
            request.headers.push_back({ "Range", fmt::format("bytes={}-", from) });
        request.stop = m_stop;
        request.cancel_flag = &m_cancel;
        return client.send(request);
    }

    Recorder& m_recorder;
    const DownloadRow& m_row;
    const std::atomic<bool>& m_cancel;
    std::stop_token m_stop;
    std::int64_t m_done = 0;
    std::int64_t m_total = 0;
};

void transfer_one(Recorder& recorder, const DownloadRow& row, std::stop_token stop)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    recorder.running_downloads.with_lock([&](FlagMap& flags) { flags[row.id] = cancel; });
    const auto forget_flag = [&] {
        recorder.running_downloads.with_lock([&](FlagMap& flags) {
            if (auto found = flags.find(row.id); found != flags.end() && found->second == cancel)
                flags.erase(found);
        });
    };
    // Only a row that is still queued: a pause or delete since the read wins.
    auto taken = run_download_statement(*recorder.db,
        "UPDATE downloads SET state='DOWNLOADING', error=NULL WHERE id=?1 AND state='QUEUED'", row.id);
    if (!taken || *taken == 0) {
        forget_flag();
        return;
    }
    emit_downloads_changed(recorder);

    Transfer transfer(recorder, row, *cancel, stop);
    const Outcome outcome = transfer.run();
    forget_flag();
    switch (outcome.kind) {
    case Outcome::Cancelled:
        break;
    case Outcome::Completed:
        (void)run_download_statement(*recorder.db,
            "UPDATE downloads SET done_bytes=?2, total_bytes=?2 WHERE id=?1", row.id, transfer.done());
        (void)run_download_statement(*recorder.db, "UPDATE downloads SET state=?2, error=?3 WHERE id=?1",
            row.id, "COMPLETED", nullptr);
        break;
    case Outcome::Failed: {
        diagnostics::log_info(LOG_TARGET, "download {}: {}", row.id, outcome.error);
        // What a resume continues from is what the part file holds: a write that failed on a
        // full disk may have kept more than the last progress update said, or a restart less.
        std::error_code error;
        const auto kept = std::filesystem::file_size(row.file_path + ".part", error);
        (void)run_download_statement(*recorder.db,
            "UPDATE downloads SET state=?2, error=?3, done_bytes=?4 WHERE id=?1", row.id, "FAILED",
            outcome.error, error ? std::int64_t { 0 } : static_cast<std::int64_t>(kept));
        break;
    }
    }
    emit_downloads_changed(recorder);
}

void download_worker(Recorder& recorder, std::stop_token stop)
{
    while (true) {
        while (!stop.stop_requested()) {
            auto next = next_queued_download(*recorder.db);
            if (!next || !*next)
                break;
            if (recorder.after_download_read_for_testing)
                recorder.after_download_read_for_testing((*next)->id);
            transfer_one(recorder, **next, stop);
        }
        // Cleared before the last look, so that a download queued meanwhile is always taken:
        // by this thread, or by the one its caller starts.
        recorder.downloads_worker_running = false;
        if (stop.stop_requested())
            return;
        auto queued = recorder.db->with_lock([](data::Connection& writer) {
            return data::query_int64(
                writer, "SELECT COUNT(*) FROM (SELECT 1 FROM downloads WHERE state='QUEUED' LIMIT 1)");
        });
        if (!queued || *queued == 0 || recorder.downloads_worker_running.exchange(true))
            return;
    }
}

} // namespace

std::error_code DownloadFileWriter::write_all(int fd, std::string_view data) const
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return { errno, std::system_category() };
        if (written == 0)
            return { EIO, std::system_category() };
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

void ensure_download_worker(Recorder& recorder)
{
    if (recorder.downloads_worker_running.exchange(true))
        return;
    auto started = recorder.start_thread(
        "downloads", [&recorder](std::stop_token stop) { download_worker(recorder, stop); });
    if (!started) {
        recorder.downloads_worker_running = false;
        diagnostics::log_warn(LOG_TARGET, "the download worker did not start: {}", started.error());
    }
}

std::string write_error_text(std::error_code error)
{
    if (error == std::errc::no_space_on_device)
        return "Not enough disk space";
    return fmt::format("Write failed: {}", error.message());
}

std::string finish_error_text(std::error_code error)
{
    return fmt::format("Cannot finish file: {}", error.message());
}

std::string download_http_error(std::uint16_t status)
{
    if (status == 404)
        return "File not found on the server (404).";
    if (status == 401 || status == 403)
        return "Access denied by the server. The link may have expired.";
    if (status >= 500 && status <= 599)
        return fmt::format("The server failed ({}). Try again later.", status);
    return fmt::format("Server returned error {}", status);
}

std::string download_network_error(const net::NetError& error)
{
    if (error.kind == net::NetErrorKind::Status)
        return download_http_error(error.status);
    return net::friendly_network_error(error);
}

} // namespace vexa::recording
