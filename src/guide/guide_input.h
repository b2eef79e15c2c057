// The bytes of one guide document: a local file the user chose or a download, read piece by
// piece, and the document stream over them that inflates gzip when the first two bytes say
// so (whatever the file name or the response's headers claim). Used on the import thread;
// memory stays flat whatever the size of the guide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_source.h"
#include "util/expected.h"

namespace vexa::guide {

using net::ByteSource;

// The whole document held in memory, served in pieces of at most `piece_bytes` (for tests).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string bytes, std::size_t piece_bytes = 64 * 1024);
    [[nodiscard]] Result<std::string_view, std::string> read() override;

private:
    std::string m_bytes;
    std::size_t m_at = 0;
    std::size_t m_piece_bytes;
};

// Opens a guide address as net::open_address does, asking a server for gzip. Only http and
// https are fetched. The stop token ends a download in progress.
[[nodiscard]] Result<std::unique_ptr<ByteSource>, std::string> open_guide_source(
    const std::string& url, std::stop_token stop = {});

// The document's bytes: the source itself, or its gzip decompression when it starts with the
// gzip magic. Concatenated gzip members are read one after the other. A corrupt or truncated
// gzip stream is a read error.
class DocumentStream final : public ByteSource {
public:
    explicit DocumentStream(ByteSource& source);
    ~DocumentStream() override;
    DocumentStream(const DocumentStream&) = delete;
    DocumentStream& operator=(const DocumentStream&) = delete;

    [[nodiscard]] Result<std::string_view, std::string> read() override;

private:
    struct Inflater;
    Result<void, std::string> start();
    Result<std::string_view, std::string> inflate_some();

    ByteSource& m_source;
    bool m_started = false;
    bool m_source_ended = false;
    std::vector<char> m_head; // the bytes read to sniff the format, served first when plain
    std::size_t m_head_served = 0;
    std::unique_ptr<Inflater> m_inflater; // set when the document is gzip
};

} // namespace vexa::guide
