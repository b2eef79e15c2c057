// Writing a whole buffer to a file descriptor with write(2) alone, retrying after signals
// and short writes. Async-signal-safe, so the logger and the fatal-signal handler share it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace vexa::diagnostics {

// Gives up silently on an error: the caller has nowhere to report it.
inline void write_fully(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace vexa::diagnostics
