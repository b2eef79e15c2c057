#include "diagnostics/log.h"

#include "diagnostics/fd_write.h"
#include "diagnostics/redact.h"
#include "diagnostics/utc_time.h"
#include "util/folders.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace vexa::diagnostics {
namespace {

constexpr int NOT_INSTALLED = -1;

// The destination's file descriptor, or NOT_INSTALLED. Set once at start-up (before other
// threads exist) and read-only afterwards; atomic so that the signal handler may read it.
std::atomic<int> s_destination { NOT_INSTALLED };

// Serialises writes so that lines of different threads never interleave, and guards the
// rotation state below.
std::mutex s_write_mutex;
// The log file, empty when the lines go to standard error; set with the destination.
std::filesystem::path s_file; // inside s_write_mutex after start-up
std::uintmax_t s_file_bytes = 0; // inside s_write_mutex

std::string_view level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Warn:
        return "WARN";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Trace:
        return "TRACE";
    }
    return "INFO";
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Moves an oversized vexa.log aside; any failure just means the old file is appended to.
void rotate_if_large(const std::filesystem::path& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size <= LOG_ROTATE_SIZE_BYTES)
        return;
    std::filesystem::path previous = file;
    previous += ".1";
    std::filesystem::rename(file, previous, error);
}

// O_APPEND without user-space buffering: each line is one write and reaches the file even
// when the process ends abruptly right after. Private to the user: lines may name addresses.
int open_log_file(const std::filesystem::path& file)
{
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// A long-running process rotates too, not only at start-up: before the first line that would
// go to a file already past the threshold. The new file takes over the old descriptor's
// number (dup2), so the signal handler's lock-free writes never see a closed one. Called with
// s_write_mutex held.
void rotate_while_running(int fd)
{
    if (s_file.empty() || s_file_bytes <= LOG_ROTATE_SIZE_BYTES)
        return;
    s_file_bytes = 0;
    rotate_if_large(s_file);
    const int fresh = open_log_file(s_file);
    if (fresh < 0)
        return;
    ::dup2(fresh, fd);
    ::close(fresh);
}

int choose_destination()
{
    if (const char* forced = std::getenv("VEXA_LOG_STDERR"); forced != nullptr && is_valid_utf8(forced))
        return STDERR_FILENO;
    const std::filesystem::path folder = util::log_dir();
    if (!util::create_private_dir(folder))
        return STDERR_FILENO;
    const std::filesystem::path file = folder / "vexa.log";
    rotate_if_large(file);
    const int fd = open_log_file(file);
    if (fd < 0)
        return STDERR_FILENO;
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    std::lock_guard lock(s_write_mutex);
    s_file = file;
    s_file_bytes = error ? 0 : size;
    return fd;
}

} // namespace

void init_logging()
{
    if (s_destination.load() != NOT_INSTALLED)
        return;
    const int fd = choose_destination();
    int expected = NOT_INSTALLED;
    if (!s_destination.compare_exchange_strong(expected, fd) && fd != STDERR_FILENO)
        ::close(fd);
}

void reinit_logging_for_testing()
{
    const int previous = s_destination.exchange(NOT_INSTALLED);
    if (previous != NOT_INSTALLED && previous != STDERR_FILENO)
        ::close(previous);
    {
        std::lock_guard lock(s_write_mutex);
        s_file.clear();
        s_file_bytes = 0;
    }
    init_logging();
}

bool log_enabled(LogLevel level)
{
    return level <= LogLevel::Info && s_destination.load(std::memory_order_relaxed) != NOT_INSTALLED;
}

void log_record(LogLevel level, std::string_view target, std::string_view message)
{
    if (!log_enabled(level))
        return;
    try {
        const auto now = std::chrono::system_clock::now();
        char time[UTC_TEXT_CAPACITY];
        const std::size_t time_size = write_utc_seconds(
            time, std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());

        // Clipped as it is redacted: a multi-megabyte message costs no more than the part shown.
        const std::optional<std::string> shown = redact_and_clip_if_any(message, MAX_LOG_MESSAGE_BYTES);
        const std::string_view text = shown ? std::string_view(*shown) : message;
        fmt::memory_buffer line;
        fmt::format_to(std::back_inserter(line), "[{} {:<5} {}] {}\n", std::string_view(time, time_size),
            level_name(level), target, text);

        std::lock_guard lock(s_write_mutex);
        const int fd = s_destination.load(std::memory_order_relaxed);
        rotate_while_running(fd);
        write_fully(fd, line.data(), line.size());
        s_file_bytes += line.size();
    } catch (...) {
        // Out of memory while formatting: the line is lost, the caller goes on.
    }
}

void write_log_line_unlocked(const char* line, std::size_t size)
{
    const int fd = s_destination.load(std::memory_order_relaxed);
    if (fd != NOT_INSTALLED)
        write_fully(fd, line, size);
}

} // namespace vexa::diagnostics
