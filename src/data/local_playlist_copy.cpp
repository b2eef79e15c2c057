#include "data/local_playlist_copy.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/playlist_store.h"
#include "diagnostics/log.h"
#include "util/digest.h"
#include "util/expected.h"
#include "util/folders.h"
#include "util/utf8.h"

namespace vexa::data {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::commands";

// The copy moves through memory one block at a time.
constexpr std::size_t COPY_BLOCK_BYTES = 64 * 1024;

// An open file descriptor, closed when it goes.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor)
        : fd(descriptor)
    {
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    // 0, or -1 with errno set when the system reports a late write error.
    int close()
    {
        const int result = fd < 0 ? 0 : ::close(fd);
        fd = -1;
        return result;
    }

    int fd = -1;
};

Result<void, std::string> write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return std::unexpected(std::generic_category().message(errno));
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

// The path's components as the system sees them: empty and "." parts dropped, "/" first for an
// absolute path, ".." kept.
std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> out;
    if (path.starts_with('/'))
        out.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            out.emplace_back(part);
        start = end + 1;
    }
    return out;
}

// The file name's extension: nothing for a name without a dot or a name that only begins with one.
std::optional<std::string_view> extension_of(std::string_view path)
{
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

} // namespace

std::string local_copy_file_name(std::string_view source_path)
{
    auto extension = extension_of(source_path);
    std::string suffix = "m3u";
    if (extension && extension->size() <= 5 && util::is_valid_utf8(*extension))
        suffix = std::string(*extension);
    return util::short_digest_hex(source_path) + "." + suffix;
}

std::filesystem::path local_copies_dir()
{
    return util::app_data_dir() / "playlists";
}

std::string cannot_read_text(std::string_view source, std::string_view reason)
{
    return "Cannot read " + std::string(source) + ": " + std::string(reason);
}

Result<std::string, std::string> copy_playlist_file(std::string_view source_path)
{
    const std::string source(source_path);
    const auto cannot_read = [&](int error) {
        return std::unexpected(cannot_read_text(source, std::generic_category().message(error)));
    };
    const auto refuse
        = [&](std::string_view reason) { return std::unexpected(cannot_read_text(source, reason)); };
    // A playlist file is copied in blocks, never held in memory whole. O_NONBLOCK keeps the
    // open of a FIFO from waiting for a writer; the check below then refuses it.
    FileDescriptor in { ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) };
    if (in.fd < 0)
        return cannot_read(errno);
    struct stat status { };
    if (::fstat(in.fd, &status) != 0)
        return cannot_read(errno);
    if (S_ISDIR(status.st_mode))
        return cannot_read(EISDIR);
    if (!S_ISREG(status.st_mode))
        return refuse("not a regular file");
    if (static_cast<std::uint64_t>(status.st_size) > MAX_LOCAL_PLAYLIST_BYTES)
        return refuse("larger than 1 GiB");

    const auto folder = local_copies_dir();
    if (auto created = util::create_private_dir(folder); !created)
        return std::unexpected(created.error().message());
    const auto target = folder / local_copy_file_name(source_path);
    // Written under a temporary name, so a reader never sees half a copy.
    auto part = target;
    part += ".part";
    // Private to the user: a playlist file often carries the provider's credentials.
    FileDescriptor out { ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) };
    if (out.fd < 0)
        return std::unexpected(std::generic_category().message(errno));
    const auto give_up = [&](Result<std::string, std::string> failure) {
        out.close();
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return failure;
    };
    std::vector<char> block(COPY_BLOCK_BYTES);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(in.fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return give_up(cannot_read(errno));
        if (got == 0)
            break;
        // A file that grows while it is copied is held to the same cap.
        copied += static_cast<std::uint64_t>(got);
        if (copied > MAX_LOCAL_PLAYLIST_BYTES)
            return give_up(refuse("larger than 1 GiB"));
        if (auto written = write_all(out.fd, block.data(), static_cast<std::size_t>(got)); !written)
            return give_up(std::unexpected(written.error()));
    }
    if (out.close() != 0)
        return give_up(std::unexpected(std::generic_category().message(errno)));
    std::error_code error;
    std::filesystem::rename(part, target, error);
    if (error)
        return give_up(std::unexpected(error.message()));
    return target.string();
}

void remove_local_playlist_copy(Connection& writer, const std::optional<std::string>& address)
{
    if (!address)
        return;
    const auto folder = components(local_copies_dir().string());
    const auto path = components(*address);
    if (path.size() <= folder.size() || !std::equal(folder.begin(), folder.end(), path.begin()))
        return;
    for (auto it = path.begin() + static_cast<std::ptrdiff_t>(folder.size()); it != path.end(); ++it) {
        if (*it == "..")
            return;
    }
    auto remaining = list_playlists(writer);
    if (!remaining)
        return;
    for (const auto& playlist : *remaining) {
        if (playlist.url == *address)
            return;
    }
    std::error_code error;
    if (!std::filesystem::remove(*address, error) || error)
        diagnostics::log_warn(LOG_TARGET, "playlists: could not remove the local copy: {}",
            error ? error.message() : std::string(std::strerror(ENOENT)));
}

} // namespace vexa::data
