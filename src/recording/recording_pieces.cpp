/*
 * Joins the pieces lying beside a recording into the recording file and finds such pieces again by
 * their names. leftover_pieces yields them in joining order, append_part_files copies them in the
 * order it is given and deletes each one once its bytes are written, and remove_if_empty then
 * clears away a file that got nothing. The order of the list is the order of the resulting stream,
 * so callers must not rearrange it.
 */
#include "recording/recording_pieces.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "recording/file_names.h"
#include "recording/recorder.h"
#include "recording/recorder_clock.h"

namespace vexa::recording {
namespace {

std::string errno_text(int code)
{
    return std::system_category().message(code);
}

// Writes all of `data`; false with errno set on failure.
bool write_all(int fd, const char* data, std::size_t size)
{
    // write may take fewer bytes than offered. If it takes 5000 of 8192, data moves on by 5000 and
    // the next round offers the remaining 3192.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of 0 bytes does not set errno, so an error code is put there for the caller
            // to turn into text.
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies the part to the end of `out`; the error text of a failed read or write.
std::optional<std::string> copy_part(int part, int out)
{
    char buffer[8192];
    while (true) {
        const ssize_t got = ::read(part, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno_text(errno);
        if (got == 0)
            return std::nullopt;
        if (!write_all(out, buffer, static_cast<std::size_t>(got)))
            return errno_text(errno);
    }
}

} // namespace

std::filesystem::path hls_part_path(const std::filesystem::path& recording)
{
    return recording.parent_path() / (recording.filename().string() + ".hls.ts");
}

void append_part_files(const std::filesystem::path& recording,
    const std::vector<std::filesystem::path>& parts, const Recorder& recorder,
    std::chrono::milliseconds settle, std::stop_token token)
{
    // O_APPEND places the pieces after whatever the file already holds. The file is created when
    // absent, even if no piece follows; if it cannot be opened, the pieces are left untouched.
    const int out = ::open(recording.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0)
        return;
    for (const auto& path : parts) {
        if (settle.count() > 0)
            recorder.clock->sleep(settle, token);
        std::error_code ignored;
        const int part = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (part < 0) {
            std::filesystem::remove(path, ignored);
            continue;
        }
        auto failed = copy_part(part, out);
        ::close(part);
        if (failed) {
            diagnostics::log_warn(LOG_TARGET, "recording: joining {} failed: {}", path.string(), *failed);
            continue;
        }
        // Removed only after the whole copy succeeded, as the piece is the only other holder of
        // these bytes.
        std::filesystem::remove(path, ignored);
    }
    ::close(out);
}

void remove_if_empty(const std::filesystem::path& recording)
{
    std::error_code error;
    // symlink_status does not follow links, so a link to an empty file is not a regular file here
    // and stays.
    const auto status = std::filesystem::symlink_status(recording, error);
    // file_size answers -1 on failure.
    if (error || !std::filesystem::is_regular_file(status)
        || std::filesystem::file_size(recording, error) != 0)
        return;
    std::filesystem::remove(recording, error);
}

std::vector<std::filesystem::path> leftover_pieces(const std::filesystem::path& recording)
{
    const std::string name = recording.filename().string();
    const std::string prefix = name + ".part";
    // The number comes first in the pair so that sorting is numeric: piece 2 goes before piece 10,
    // which sorting by name would reverse.
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> segments;
    std::error_code error;
    std::filesystem::directory_iterator entries(recording.parent_path(), error);
    for (auto entry = entries; !error && entry != std::filesystem::directory_iterator();
         entry.increment(error)) {
        const std::string other = entry->path().filename().string();
        if (!other.starts_with(prefix) || !other.ends_with(".ts"))
            continue;
        // For "show.ts.part12.ts" the prefix "show.ts.part" has 12 characters and the name 17, so
        // 17 - 12 - 3 = 2 characters remain: "12". The subtraction cannot go below zero, because
        // the end of the prefix cannot overlap with ".ts".
        const std::string digits = other.substr(prefix.size(), other.size() - prefix.size() - 3);
        // stoull throws on empty text and on numbers beyond its range, so the digits and their
        // count are checked before it is called.
        if (digits.empty() || digits.size() > MAX_PIECE_DIGITS
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        segments.emplace_back(std::stoull(digits), entry->path());
    }
    std::sort(segments.begin(), segments.end());
    std::vector<std::filesystem::path> pieces;
    for (auto& [number, path] : segments)
        pieces.push_back(std::move(path));
    if (std::filesystem::exists(hls_part_path(recording), error) && !error)
        pieces.push_back(hls_part_path(recording));
    return pieces;
}

} // namespace vexa::recording
