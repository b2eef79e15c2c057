#include "util/capped_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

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

} // namespace

std::expected<std::string, CappedFileError> read_capped_file(
    const std::filesystem::path& path, std::size_t max_bytes, Links links)
{
    // Looked at before it is opened: opening a device may do something by itself.
    struct stat named { };
    const int looked = links == Links::Follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
    if (looked != 0)
        return failure(Kind::System, errno);
    if (!S_ISREG(named.st_mode))
        return failure(Kind::NotRegular);
    if (static_cast<std::uint64_t>(named.st_size) > max_bytes)
        return failure(Kind::TooLarge);
    // O_NONBLOCK: should a FIFO have taken the file's place meanwhile, opening it must not wait
    // for a writer; the check of the descriptor below then refuses it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::Refuse)
        flags |= O_NOFOLLOW;
    const Descriptor file(::open(path.c_str(), flags));
    if (file.fd < 0)
        return errno == ELOOP ? failure(Kind::NotRegular) : failure(Kind::System, errno);
    struct stat opened { };
    if (::fstat(file.fd, &opened) != 0)
        return failure(Kind::System, errno);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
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
