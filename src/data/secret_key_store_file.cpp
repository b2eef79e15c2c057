/*
 * Keeps the secret key as raw bytes in one file and offers that file as a SecretKeyBackend. A
 * lookup reports a missing file as NotFound and other read errors as Failed, a difference the
 * caller relies on before it makes a new key. A store writes a sibling ".part" file, flushes it
 * and renames it over the real one. Neither direction reports Unavailable.
 */
#include "data/secret_key_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vexa::data {
namespace {

// Owns one descriptor and closes it on every return path. A negative value means none, so the
// result of a failed open can be passed straight in.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Hands the descriptor to the caller, so that the destructor does not close the same number
    // again.
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

std::string errno_text(int error)
{
    return std::strerror(error);
}

KeyLookup read_key_file(const std::filesystem::path& path)
{
    // O_NOFOLLOW makes a symbolic link at this path an error, which ends as Failed and not as
    // NotFound.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            return { KeyLookup::Status::NotFound, {}, {} };
        return { KeyLookup::Status::Failed, {}, path.string() + ": " + errno_text(error) };
    }
    // One byte more than a key, so that a longer file shows as the wrong length.
    std::vector<unsigned char> bytes(SECRET_KEY_BYTES + 1);
    std::size_t filled = 0;
    // A read may return less than asked, so it repeats until end of file or 33 bytes. An empty
    // file gives Found with no bytes; a 40-byte file gives 33, and the caller rejects both by
    // length.
    while (filled < bytes.size()) {
        ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return { KeyLookup::Status::Failed, {}, path.string() + ": " + errno_text(errno) };
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return { KeyLookup::Status::Found, std::move(bytes), {} };
}

KeyStoreResult write_key_file(const std::filesystem::path& path, std::span<const unsigned char> key)
{
    auto failed = [&](int error) {
        return KeyStoreResult { KeyStoreResult::Status::Failed, path.string() + ": " + errno_text(error) };
    };
    std::error_code folder_error;
    std::filesystem::create_directories(path.parent_path(), folder_error);
    if (folder_error)
        return { KeyStoreResult::Status::Failed,
            path.parent_path().string() + ": " + folder_error.message() };

    // The += adds to the file name itself, so the part file shares the folder and the rename stays
    // within one file system. A leftover part file is removed first, since O_EXCL would refuse it.
    auto part = path;
    part += ".part";
    ::unlink(part.c_str());
    // O_EXCL with mode 0600: the key is never readable by others, not even for a moment.
    FileDescriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return failed(errno);
    std::size_t written = 0;
    while (written < key.size()) {
        ssize_t put = ::write(fd.get(), key.data() + written, key.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            // Saved first, because unlink may overwrite errno.
            const int error = errno;
            ::unlink(part.c_str());
            return failed(error);
        }
        written += static_cast<std::size_t>(put);
    }
    // The data is flushed before the rename, so the final name is not given to bytes still
    // unwritten. If fsync fails, close is skipped here and the destructor does it.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        return failed(error);
    }
    if (::rename(part.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        return failed(error);
    }
    return { KeyStoreResult::Status::Stored, {} };
}

} // namespace

SecretKeyBackend key_file_backend(std::filesystem::path path)
{
    // Each function holds its own copy of the path, so the backend outlives this call.
    return {
        [path] { return read_key_file(path); },
        [path](std::span<const unsigned char> key) { return write_key_file(path, key); },
    };
}

} // namespace vexa::data
