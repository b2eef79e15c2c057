/*
 * Gives local files and HTTP bodies one piece-by-piece reading interface. open_address tries the
 * address as a local path first and otherwise sends the request, turning failures into text for
 * the caller. Each source owns what it reads from, a descriptor or a response, so it stays usable
 * after the opening function returns. Callers read until an empty piece arrives.
 */
#include "net/byte_source.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/http_client.h"
#include "net/net_error.h"
#include "util/local_path.h"

namespace vexa::net {
namespace {

class FileSource final : public ByteSource {
public:
    // Takes ownership of `fd`. `piece_bytes` must be above zero, because a read into an empty
    // buffer returns 0 and looks like the end of the file.
    FileSource(int fd, std::size_t piece_bytes)
        : m_fd(fd)
        , m_buffer(piece_bytes)
    {
        struct stat info { };
        // The size is set only for a regular file, and open_file_source relies on that to reject
        // everything else.
        if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode))
            total_bytes = static_cast<std::uint64_t>(info.st_size);
    }
    ~FileSource() override { ::close(m_fd); }
    // A copy would close the same descriptor twice.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    Result<std::string_view, std::string> read() override
    {
        while (true) {
            const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
            // Zero bytes means the end and gives an empty view. The view points into `m_buffer`,
            // which the next call overwrites.
            if (got >= 0)
                return std::string_view(m_buffer.data(), static_cast<std::size_t>(got));
            // A signal interrupting the read is no failure, so the read is tried again.
            if (errno != EINTR)
                return std::unexpected(std::system_category().message(errno));
        }
    }

private:
    int m_fd;
    std::vector<char> m_buffer;
};

class ResponseSource final : public ByteSource {
public:
    ResponseSource(HttpResponse response, std::size_t piece_bytes)
        : m_response(std::move(response))
        , m_piece_bytes(piece_bytes)
    {
        // Asks the member, since the parameter has already been moved from.
        total_bytes = m_response.content_length();
    }

    Result<std::string_view, std::string> read() override
    {
        auto piece = m_response.read_some(m_piece_bytes);
        if (!piece)
            return std::unexpected(piece.error().description);
        return *piece;
    }

private:
    HttpResponse m_response;
    std::size_t m_piece_bytes;
};

} // namespace

Result<std::unique_ptr<ByteSource>, std::string> open_file_source(
    const std::string& path, std::size_t piece_bytes)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(std::system_category().message(errno));
    auto source = std::make_unique<FileSource>(fd, piece_bytes);
    // The source already owns the descriptor, so returning here closes it. An empty regular file
    // passes, because its size is known to be 0.
    if (!source->total_bytes)
        return std::unexpected(std::string("not a regular file"));
    return source;
}

std::unique_ptr<ByteSource> response_body_source(HttpResponse response, std::size_t piece_bytes)
{
    return std::make_unique<ResponseSource>(std::move(response), piece_bytes);
}

std::string cannot_open_file_text(std::string_view reason)
{
    return "Cannot open file: " + std::string(reason);
}

Result<std::unique_ptr<ByteSource>, std::string> open_address(
    const std::string& address, HttpRequest request, std::size_t piece_bytes, StatusTextFn status_text)
{
    // For a local path, `request` and `status_text` go unused.
    if (auto path = util::normalize_source_url(address)) {
        auto file = open_file_source(*path, piece_bytes);
        if (!file)
            return std::unexpected(cannot_open_file_text(file.error()));
        return std::move(*file);
    }
    // Replaces any url the caller had set.
    request.url = address;
    auto response = http_client().send(request);
    if (!response)
        return std::unexpected(friendly_network_error(response.error()));
    // A response did arrive here, so the text comes from its status rather than from a network
    // error.
    if (!response->is_success())
        return std::unexpected(status_text(response->status()));
    return response_body_source(std::move(*response), piece_bytes);
}

} // namespace vexa::net
