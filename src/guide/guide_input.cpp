/*
 * Serves a guide document as a run of byte pieces, where an empty piece means the end. The first
 * read of a DocumentStream sniffs the opening bytes; after that, reads either hand on the source's
 * pieces or go through the inflate loop. The sniffed bytes are kept and used first, so none are
 * lost. A returned view points into a buffer that a later read may overwrite, so a caller must
 * finish with one piece before asking for the next.
 */
#include "guide/guide_input.h"

#include <algorithm>

#include <zlib.h>

#include "net/http_client.h"

namespace vexa::guide {
namespace {

constexpr std::size_t INPUT_BUFFER_BYTES = 64 * 1024;
constexpr std::size_t INFLATE_BUFFER_BYTES = 32 * 1024;

} // namespace

// A piece size of 0 becomes 1, because an empty piece would read as the end of the document.
MemorySource::MemorySource(std::string bytes, std::size_t piece_bytes)
    : m_bytes(std::move(bytes))
    , m_piece_bytes(piece_bytes == 0 ? 1 : piece_bytes)
{
}

Result<std::string_view, std::string> MemorySource::read()
{
    const std::size_t n = std::min(m_piece_bytes, m_bytes.size() - m_at);
    const std::string_view piece(m_bytes.data() + m_at, n);
    m_at += n;
    return piece;
}

Result<std::unique_ptr<ByteSource>, std::string> open_guide_source(
    const std::string& url, std::stop_token stop)
{
    net::HttpRequest request;
    request.headers.push_back({ "Accept-Encoding", "gzip" });
    request.stop = std::move(stop);
    return net::open_address(url, std::move(request), INPUT_BUFFER_BYTES, &net::guide_http_error);
}

struct DocumentStream::Inflater {
    z_stream z {};
    std::vector<unsigned char> out = std::vector<unsigned char>(INFLATE_BUFFER_BYTES);
    std::string_view pending; // input not yet given to zlib
    bool member_ended = false;

    // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and trailer. The
    // zeroed z_stream selects zlib's default allocator.
    Inflater() { inflateInit2(&z, 15 + 16); }
    ~Inflater() { inflateEnd(&z); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

DocumentStream::DocumentStream(ByteSource& source)
    : m_source(source)
{
}

DocumentStream::~DocumentStream() = default;

Result<void, std::string> DocumentStream::start()
{
    m_started = true;
    // A piece may hold a single byte, so this loops until both magic bytes are in or the source
    // ends. A one-byte document is served as plain.
    while (m_head.size() < 2) {
        const auto piece = VEXA_TRY(m_source.read());
        if (piece.empty()) {
            m_source_ended = true;
            break;
        }
        m_head.insert(m_head.end(), piece.begin(), piece.end());
    }
    if (m_head.size() >= 2 && static_cast<unsigned char>(m_head[0]) == 0x1F
        && static_cast<unsigned char>(m_head[1]) == 0x8B) {
        m_inflater = std::make_unique<Inflater>();
        // The view stays valid because m_head is not changed after this point.
        m_inflater->pending = std::string_view(m_head.data(), m_head.size());
    }
    return {};
}

Result<std::string_view, std::string> DocumentStream::read()
{
    if (!m_started)
        VEXA_TRY_VOID(start());
    if (m_inflater)
        return inflate_some();
    if (m_head_served < m_head.size()) {
        const std::string_view head(m_head.data() + m_head_served, m_head.size() - m_head_served);
        m_head_served = m_head.size();
        return head;
    }
    if (m_source_ended)
        return std::string_view();
    return m_source.read();
}

Result<std::string_view, std::string> DocumentStream::inflate_some()
{
    Inflater& inf = *m_inflater;
    while (true) {
        if (inf.pending.empty() && !m_source_ended) {
            inf.pending = VEXA_TRY(m_source.read());
            if (inf.pending.empty())
                m_source_ended = true;
        }
        if (inf.member_ended) {
            // Another gzip member may follow, as `cat a.gz b.gz` makes; anything else after
            // the first member ends the document.
            if (inf.pending.empty())
                return std::string_view();
            // One byte is tested because the second may still be in the next piece. member_ended
            // stays set on this path, so further reads report the end again.
            if (static_cast<unsigned char>(inf.pending[0]) != 0x1F)
                return std::string_view();
            inflateReset(&inf.z);
            inf.member_ended = false;
        }
        // The refill above came back empty in the middle of a member, so its trailer never
        // arrived.
        if (inf.pending.empty())
            return std::unexpected(std::string("the gzip stream is truncated"));
        inf.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(inf.pending.data()));
        inf.z.avail_in = static_cast<uInt>(inf.pending.size());
        inf.z.next_out = inf.out.data();
        inf.z.avail_out = static_cast<uInt>(inf.out.size());
        const int rc = ::inflate(&inf.z, Z_NO_FLUSH);
        // avail_in is what zlib left unread: of 100 bytes with 30 left, 70 are dropped here and 30
        // wait for the next call.
        inf.pending.remove_prefix(inf.pending.size() - inf.z.avail_in);
        const std::size_t produced = inf.out.size() - inf.z.avail_out;
        if (rc == Z_STREAM_END)
            inf.member_ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            return std::unexpected(
                std::string("corrupt gzip stream: ") + (inf.z.msg != nullptr ? inf.z.msg : "inflate failed"));
        // A call that yields nothing, say on header bytes alone, loops for more input, since an
        // empty piece would signal the end.
        if (produced > 0)
            return std::string_view(reinterpret_cast<const char*>(inf.out.data()), produced);
    }
}

} // namespace vexa::guide
