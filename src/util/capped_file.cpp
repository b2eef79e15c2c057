#include "util/capped_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::util {
namespace {

using Kind = CappedFileError::Kind;

struct Descriptor {
    explicit Descriptor(int value)
        : fd(value)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

std::unexpected<CappedFileError> failure(Kind kind, int error_number = 0)
{
    return std::unexpected(CappedFileError { kind, error_number });
}

// A descriptor for reading the file that `named` (an O_PATH descriptor) stands for. Through
// /proc it is that very file, whatever the path names by now; without /proc the path is opened
// again, which may meet another file: what is read is compared with what was looked at.
int open_for_reading(int named, const std::filesystem::path& path)
{
    // O_NONBLOCK: should the path name a FIFO by now, opening it must not wait for a writer.
    constexpr int FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const std::string own = "/proc/self/fd/" + std::to_string(named);
    const int fd = ::open(own.c_str(), FLAGS);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    return ::open(path.c_str(), FLAGS);
}

} // namespace

std::expected<std::string, CappedFileError> read_capped_file(
    const std::filesystem::path& path, std::size_t max_bytes)
{
    // O_PATH opens nothing: the descriptor only names the file, so a device (whose opening may
    // do something by itself) or a FIFO is looked at and never opened.
    const Descriptor named(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (named.fd < 0)
        return failure(Kind::System, errno);
    struct stat looked { };
    if (::fstat(named.fd, &looked) != 0)
        return failure(Kind::System, errno);
    if (!S_ISREG(looked.st_mode))
        return failure(Kind::NotRegular);
    if (static_cast<std::uint64_t>(looked.st_size) > max_bytes)
        return failure(Kind::TooLarge);
    const Descriptor file(open_for_reading(named.fd, path));
    if (file.fd < 0)
        return failure(Kind::System, errno);
    struct stat opened { };
    if (::fstat(file.fd, &opened) != 0)
        return failure(Kind::System, errno);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino)
        return failure(Kind::NotRegular);
    // Room for one byte more than the file had: a file that grew since it was looked at is read
    // on, and refused once it passes the cap, however much it grew.
    std::string bytes(std::min<std::uint64_t>(static_cast<std::uint64_t>(opened.st_size), max_bytes) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > max_bytes)
                return failure(Kind::TooLarge);
            bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
        }
        const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure(Kind::System, errno);
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace vexa::util
