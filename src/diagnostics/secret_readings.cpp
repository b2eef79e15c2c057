#include "diagnostics/secret_readings.h"

#include <cstring>

#include <unicode/utf8.h>

namespace vexa::diagnostics::matching {
namespace {

// The buffers of decodings a thread has let go, for its next ones: the decodings of a long text
// then cost no fresh pages each time it comes. Bounded, so that a thread keeps little after a
// rare long text.
class SpareBuffers {
public:
    std::string take()
    {
        if (m_spare.empty())
            return {};
        std::string buffer = std::move(m_spare.back());
        m_spare.pop_back();
        m_bytes -= buffer.capacity();
        buffer.clear();
        return buffer;
    }

    void give(std::string&& buffer)
    {
        constexpr std::size_t MOST = 8, MOST_BYTES = 4 << 20, LEAST_BYTES = 64 << 10;
        const std::size_t bytes = buffer.capacity();
        if (bytes < LEAST_BYTES || m_spare.size() >= MOST || m_bytes + bytes > MOST_BYTES)
            return;
        m_bytes += bytes;
        m_spare.push_back(std::move(buffer));
    }

private:
    std::vector<std::string> m_spare;
    std::size_t m_bytes = 0;
};

thread_local SpareBuffers t_spare_buffers;

int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The view with each escape that `read` finds at a `lead` byte replaced by what it stands for;
// nothing when there is none. read(bytes, at, out) writes the escape's character to `out` (at
// most U8_MAX_LENGTH bytes) and answers the escape's length and the character's, or a length of
// 0 when no escape starts there. What is no escape is copied as it stands. A decoding is never
// longer than its source: every escape is longer than what it stands for.
template <typename Read>
std::optional<Decoded> decoded(const View& view, char lead, std::size_t margin, Read&& read)
{
    const std::string_view bytes = view.bytes();
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    auto next_lead = [&](std::size_t from) {
        const void* found = from < size ? std::memchr(data + from, lead, size - from) : nullptr;
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
    };
    std::size_t at = next_lead(0);
    if (at == size)
        return std::nullopt;
    View::Reader source(view);
    std::string out;
    std::vector<Run> runs;
    std::vector<SecretSpan> windows;
    std::size_t copied = 0, written = 0;
    for (; at < size; at = next_lead(at)) {
        char character[U8_MAX_LENGTH];
        const auto [length, character_length] = read(bytes, at, character);
        if (length == 0) {
            ++at;
            continue;
        }
        if (windows.empty()) {
            out = t_spare_buffers.take();
            out.resize(size);
        }
        source.copy(copied, at, written, runs);
        std::memcpy(out.data() + written, data + copied, at - copied);
        written += at - copied;
        const std::size_t begin = written;
        std::memcpy(out.data() + written, character, character_length);
        written += character_length;
        View::add_run(runs, { begin, source.origin(at), true });
        const SecretSpan window { begin - std::min(begin, margin), written + margin };
        if (!windows.empty() && window.begin <= windows.back().end)
            windows.back().end = window.end;
        else
            windows.push_back(window);
        copied = at += length;
    }
    if (windows.empty())
        return std::nullopt;
    source.copy(copied, size, written, runs);
    std::memcpy(out.data() + written, data + copied, size - copied);
    written += size - copied;
    out.resize(written);
    for (SecretSpan& window : windows)
        window.end = std::min(window.end, written);
    const std::size_t end_origin = view.origin(size);
    return Decoded { View(std::move(out), std::move(runs), end_origin), std::move(windows) };
}

std::optional<std::uint32_t> hex4(std::string_view bytes, std::size_t at)
{
    if (at + 4 > bytes.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        if (!is_hex(bytes[i]))
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(hex_value(bytes[i]));
    }
    return value;
}

// The character folded, as UTF-8 written to `out`; its length.
std::size_t folded_utf8(std::uint32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = fold(static_cast<char>(c));
        return 1;
    }
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(out), length, static_cast<UChar32>(c));
    return static_cast<std::size_t>(length);
}

} // namespace

View::~View()
{
    if (m_is_decoding)
        t_spare_buffers.give(std::move(m_decoded));
}

std::optional<Decoded> percent_decoded(const View& view, std::size_t margin)
{
    return decoded(view, '%', margin, [](std::string_view bytes, std::size_t at, char* out) {
        if (at + 2 >= bytes.size() || !is_hex(bytes[at + 1]) || !is_hex(bytes[at + 2]))
            return std::pair<std::size_t, std::size_t> { 0, 0 };
        out[0] = static_cast<char>(hex_value(bytes[at + 1]) * 16 + hex_value(bytes[at + 2]));
        return std::pair<std::size_t, std::size_t> { 3, 1 };
    });
}

std::optional<std::pair<std::uint32_t, std::size_t>> json_escape(std::string_view bytes, std::size_t at)
{
    if (at + 1 >= bytes.size())
        return std::nullopt;
    // The view is folded: "\N" reads as "\n" and "\U" as "\u", which only adds a reading.
    switch (bytes[at + 1]) {
    case 'n':
        return std::pair { std::uint32_t { '\n' }, std::size_t { 2 } };
    case 't':
        return std::pair { std::uint32_t { '\t' }, std::size_t { 2 } };
    case 'r':
        return std::pair { std::uint32_t { '\r' }, std::size_t { 2 } };
    case 'b':
        return std::pair { std::uint32_t { '\b' }, std::size_t { 2 } };
    case 'f':
        return std::pair { std::uint32_t { '\f' }, std::size_t { 2 } };
    case '"':
    case '\\':
    case '/':
        return std::pair { static_cast<std::uint32_t>(bytes[at + 1]), std::size_t { 2 } };
    case 'u':
        break;
    default:
        return std::nullopt;
    }
    const auto unit = hex4(bytes, at + 2);
    if (!unit)
        return std::nullopt;
    if (*unit < 0xD800 || *unit > 0xDFFF)
        return std::pair { *unit, std::size_t { 6 } };
    // Half a pair stands for no character: read as U+FFFD, as JSON readers do.
    constexpr std::pair<std::uint32_t, std::size_t> BROKEN { 0xFFFD, 6 };
    if (*unit > 0xDBFF || at + 8 > bytes.size() || bytes[at + 6] != '\\' || fold(bytes[at + 7]) != 'u')
        return BROKEN;
    const auto low = hex4(bytes, at + 8);
    if (!low || *low < 0xDC00 || *low > 0xDFFF)
        return BROKEN;
    return std::pair { 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), std::size_t { 12 } };
}

std::optional<Decoded> json_unescaped(const View& view, std::size_t margin)
{
    return decoded(view, '\\', margin, [](std::string_view bytes, std::size_t at, char* out) {
        const auto escape = json_escape(bytes, at);
        if (!escape)
            return std::pair<std::size_t, std::size_t> { 0, 0 };
        return std::pair<std::size_t, std::size_t> { escape->second, folded_utf8(escape->first, out) };
    });
}

} // namespace vexa::diagnostics::matching
