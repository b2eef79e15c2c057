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
#include "util/ascii_case.h"
#include "util/white_space.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t READ_BYTES = 524'288;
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

// The text after the range unit "bytes " (whose name ignores letter case), or nothing.
std::optional<std::string_view> byte_range_text(const net::HttpResponse& response)
{
    auto header = response.headers().find("Content-Range");
    if (!header)
        return std::nullopt;
    std::string_view text = util::trim_white_space(*header);
    constexpr std::string_view UNIT = "bytes ";
    if (text.size() < UNIT.size())
        return std::nullopt;
    for (std::size_t i = 0; i < UNIT.size(); ++i)
        if ((text[i] | 0x20) != UNIT[i])
            return std::nullopt;
    return text.substr(UNIT.size());
}

std::optional<ContentRange> content_range(const net::HttpResponse& response)
{
    auto text = byte_range_text(response).value_or("");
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

// What an answer does with the part file. `known` is the file's final size as the answer
// that started the part file gave it (0 when none did); only an answer that continues the
// part file exactly, or a whole file, is written, so that a server that lies about its
// ranges or changed its file meanwhile cannot leave a longer, shorter or mixed file that
// reads as complete.
struct Plan {
    // WholeFile: the answer cannot continue the part file, and the whole file is asked for.
    enum Kind { Append, Restart, Finished, WholeFile, Refuse } kind = Refuse;
    // The final size known from now on (0: not known) and where this body ends in the file
    // (0: where the body ends); while a size is known both are that size.
    std::int64_t known = 0;
    std::int64_t end = 0;
    std::string error;
    // The part file belongs to another version of the file: no resume can continue it.
    bool discard_part = false;
};

Plan refuse(std::string text)
{
    return { .kind = Plan::Refuse, .error = std::move(text) };
}

// True when the body comes compressed on the wire. Downloads ask for the file as it is, but
// a server may compress all the same: its ranges then count compressed bytes (or, on some
// servers, the file's own), while the part file holds the file's own bytes.
bool encoded(const net::HttpResponse& response)
{
    const auto encoding = response.headers().find("Content-Encoding");
    return encoding && util::lower_ascii(util::trim_white_space(*encoding)) != "identity";
}

// N of "Content-Range: bytes */N", the answer to a range that starts at the file's end.
std::optional<std::int64_t> unsatisfied_range_length(const net::HttpResponse& response)
{
    auto text = byte_range_text(response);
    if (!text || !text->starts_with("*/"))
        return std::nullopt;
    return whole_number(text->substr(2));
}

Plan plan_for(const net::HttpResponse& response, std::int64_t existing, std::int64_t known)
{
    const auto status = response.status();
    if (status == 416 && existing > 0) {
        // Complete only when the part file already holds the size known from the start, and
        // the server does not name another one.
        const bool named = response.headers().find("Content-Range").has_value();
        const auto length = unsatisfied_range_length(response);
        if (known > 0 && existing == known && (!named || length == known))
            return { .kind = Plan::Finished, .known = known, .end = known };
        return refuse(download_http_error(status));
    }
    if (!response.is_success())
        return refuse(download_http_error(status));
    const auto length = response.content_length();
    if (status == 206) {
        // Which bytes a compressed slice holds cannot be told, so it is never appended.
        if (encoded(response))
            return { .kind = Plan::WholeFile };
        const auto range = content_range(response);
        if (!range || range->first != existing
            || (length && static_cast<std::int64_t>(*length) != range->last - range->first + 1))
            return refuse(net::download_interrupted_text(WRONG_PART_TEXT));
        if (range->total) {
            if (known > 0 && *range->total != known) {
                auto changed = refuse(net::download_interrupted_text(CHANGED_FILE_TEXT));
                changed.discard_part = true;
                return changed;
            }
            // A capped slice: what follows it is not asked for again.
            if (*range->total != range->last + 1)
                return refuse(net::download_interrupted_text(WRONG_PART_TEXT));
            return { .kind = Plan::Append, .known = *range->total, .end = *range->total };
        }
        // The size is not named: the range must reach the size known, when one is.
        if (known > 0 && range->last + 1 != known)
            return refuse(net::download_interrupted_text(WRONG_PART_TEXT));
        return { .kind = Plan::Append, .known = known, .end = range->last + 1 };
    }
    // The whole file. Any other success continues nothing: with bytes kept, it is refused.
    if (status != 200 && existing > 0)
        return refuse(net::download_interrupted_text(NO_REST_TEXT));
    const std::int64_t whole = length ? static_cast<std::int64_t>(*length) : 0;
    return { .kind = Plan::Restart, .known = whole, .end = whole };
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
            return failed(create_error_text(folder.string(), error.message()));
        const std::filesystem::path part(m_row.file_path + ".part");
        const auto part_size = std::filesystem::file_size(part, error);
        const std::int64_t existing = error ? 0 : static_cast<std::int64_t>(part_size);

        // The size the part file's first answer gave stays in the row until the download
        // completes; without a part file the next answer starts a new one.
        const std::int64_t known = existing > 0 ? m_row.total_bytes : 0;

        // No limit on the whole transfer: only on connecting, the head and each read.
        net::HttpClient client(net::ClientOptions { .connect_timeout = 20s,
            .response_timeout = 30s,
            .total_timeout = std::chrono::hours(24 * 365),
            .max_body_bytes = std::numeric_limits<std::uint64_t>::max(),
            .max_redirects = 10 });
        auto response = send(client, existing);
        if (!response) {
            if (cancelled())
                return { Outcome::Cancelled, {} };
            return failed(download_network_error(response.error()));
        }
        Plan plan = plan_for(*response, existing, known);
        std::int64_t kept = existing;
        if (plan.kind == Plan::WholeFile) {
            response = send(client, 0);
            if (!response) {
                if (cancelled())
                    return { Outcome::Cancelled, {} };
                return failed(download_network_error(response.error()));
            }
            kept = 0;
            plan = plan_for(*response, 0, 0);
            if (plan.kind == Plan::WholeFile)
                plan = refuse(net::download_interrupted_text(WRONG_PART_TEXT));
        }
        if (plan.discard_part) {
            // Kept, the part file would fail every later resume the same way: the next start
            // fetches the file anew.
            std::filesystem::remove(part, error);
            (void)run_download_statement(
                *m_recorder.db, "UPDATE downloads SET total_bytes=0, done_bytes=0 WHERE id=?1", m_row.id);
        }
        if (plan.kind == Plan::Refuse)
            return failed(plan.error);
        if (plan.kind == Plan::Finished) {
            m_done = existing;
            if (auto finished = finish_file(part, file))
                return failed(*finished);
            return { Outcome::Completed, {} };
        }

        FileCloser out;
        if (plan.kind == Plan::Append && kept > 0) {
            out.fd = ::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            m_done = kept;
        } else {
            out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            m_done = 0;
        }
        if (out.fd < 0)
            return failed(open_error_text(system_text(errno)));
        // The row's total is the known size, which a later resume checks its answer against.
        (void)run_download_statement(*m_recorder.db,
            "UPDATE downloads SET total_bytes=?2, done_bytes=?3 WHERE id=?1", m_row.id, plan.known, m_done);
        const RecorderClock& clock = *m_recorder.clock;
        auto last_progress = clock.steady();

        while (true) {
            if (cancelled()) {
                (void)run_download_statement(
                    *m_recorder.db, "UPDATE downloads SET done_bytes=?2 WHERE id=?1", m_row.id, m_done);
                return { Outcome::Cancelled, {} };
            }
            // Never past the range or the length: a server may send more than it announced.
            if (plan.end > 0 && m_done >= plan.end)
                break;
            const auto wanted = plan.end > 0 ? std::min<std::int64_t>(READ_BYTES, plan.end - m_done)
                                             : std::int64_t { READ_BYTES };
            auto piece = response->read_some(static_cast<std::size_t>(wanted));
            if (!piece) {
                if (cancelled())
                    continue; // recorded as cancelled above
                // A body cut short is judged below against the announced length; without
                // one (a chunked body that lost its last chunk) it is known to be cut all the
                // same, and must not read as complete.
                if (net::body_ended_early(piece.error())) {
                    if (plan.end == 0)
                        return failed(std::string(EARLY_END_TEXT));
                    break;
                }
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
        if (plan.end > 0 && m_done < plan.end)
            return failed(std::string(EARLY_END_TEXT));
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
        // The file's own bytes: a compressed body has no length that progress and a later
        // range request could count in.
        request.headers.push_back({ "Accept-Encoding", "identity" });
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

std::string create_error_text(std::string_view folder, std::string_view error)
{
    return fmt::format("Cannot create {}: {}", folder, error);
}

std::string open_error_text(std::string_view error)
{
    return fmt::format("Cannot write file: {}", error);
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
