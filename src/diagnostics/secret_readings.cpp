#include "diagnostics/secret_readings.h"

#include <algorithm>
#include <cstring>

#include <unicode/utf8.h>

namespace vexa::diagnostics::matching {
namespace {

// The buffers of decodings a thread has let go (their bytes, or their runs), for its next ones:
// the decodings of a long text then cost no fresh pages each time it comes. Bounded, so that a
// thread keeps little after a rare long text.
template <typename Buffer> class Spares {
public:
    Buffer take()
    {
        if (m_spare.empty())
            return {};
        Buffer buffer = std::move(m_spare.back());
        m_spare.pop_back();
        m_bytes -= bytes_of(buffer);
        buffer.clear();
        return buffer;
    }

    void give(Buffer&& buffer)
    {
        constexpr std::size_t MOST = 8, MOST_BYTES = 4 << 20, LEAST_BYTES = 64 << 10;
        const std::size_t bytes = bytes_of(buffer);
        if (bytes < LEAST_BYTES || m_spare.size() >= MOST || m_bytes + bytes > MOST_BYTES)
            return;
        m_bytes += bytes;
        m_spare.push_back(std::move(buffer));
    }

private:
    static std::size_t bytes_of(const Buffer& buffer)
    {
        return buffer.capacity() * sizeof(typename Buffer::value_type);
    }

    std::vector<Buffer> m_spare;
    std::size_t m_bytes = 0;
};

thread_local Spares<std::string> t_spare_bytes;
thread_local Spares<std::vector<Escape>> t_spare_escapes;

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
    char character[U8_MAX_LENGTH];
    std::pair<std::size_t, std::size_t> escape { 0, 0 };
    std::size_t at = next_lead(0);
    for (; at < size; at = next_lead(at + 1))
        if (escape = read(bytes, at, character); escape.first != 0)
            break;
    if (at == size)
        return std::nullopt;
    // At most one for each lead byte.
    std::size_t leads = 0;
    for (std::size_t next = at; next < size; next = next_lead(next + 1))
        ++leads;
    std::vector<Escape> escapes = t_spare_escapes.take();
    escapes.reserve(leads);
    std::vector<SecretSpan> windows;
    std::string out = t_spare_bytes.take();
    out.resize_and_overwrite(size, [&](char* const buffer, std::size_t) {
        std::size_t copied = 0, written = 0;
        for (;;) {
            const auto [length, character_length] = escape;
            std::memcpy(buffer + written, data + copied, at - copied);
            written += at - copied;
            const std::size_t begin = written;
            std::memcpy(buffer + written, character, character_length);
            written += character_length;
            escapes.push_back({ begin, at, static_cast<std::uint8_t>(character_length),
                static_cast<std::uint8_t>(length) });
            const SecretSpan window { begin - std::min(begin, margin), written + margin };
            if (!windows.empty() && window.begin <= windows.back().end)
                windows.back().end = window.end;
            else
                windows.push_back(window);
            copied = at += length;
            for (at = next_lead(at); at < size; at = next_lead(at + 1))
                if (escape = read(bytes, at, character); escape.first != 0)
                    break;
            if (at == size)
                break;
        }
        std::memcpy(buffer + written, data + copied, size - copied);
        return written + (size - copied);
    });
    for (SecretSpan& window : windows)
        window.end = std::min(window.end, out.size());
    auto origins = std::make_shared<const Origins>(Origins { std::move(escapes), view.origins() });
    return Decoded { View(std::move(out), std::move(origins)), std::move(windows) };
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

Origins::~Origins()
{
    t_spare_escapes.give(std::move(escapes));
}

View::~View()
{
    if (m_is_decoding)
        t_spare_bytes.give(std::move(m_decoded));
}

View::Reader::Reader(const View& view, std::size_t from)
{
    for (const Origins* origins = view.origins().get(); origins != nullptr; origins = origins->source.get()) {
        Level& level = m_levels[m_depth++];
        level.escapes = &origins->escapes;
        // Where the first place asked about lies, found at once.
        level.next
            = static_cast<std::size_t>(std::upper_bound(level.escapes->begin(), level.escapes->end(), from,
                                           [](std::size_t at, const Escape& e) { return at < e.at; })
                - level.escapes->begin());
        from = in_source(level, from);
    }
}

std::size_t View::Reader::seek(Level& level, std::size_t i)
{
    const std::vector<Escape>& escapes = *level.escapes;
    std::size_t next = level.next;
    while (next > 0 && escapes[next - 1].at > i)
        --next;
    // A few escapes on one by one, further by leaps and halves: a scan asks about its few
    // finds in a view of many escapes.
    for (int step = 0; step < 4 && next < escapes.size() && escapes[next].at <= i; ++step)
        ++next;
    if (next < escapes.size() && escapes[next].at <= i) {
        std::size_t leap = 8;
        while (next + leap < escapes.size() && escapes[next + leap].at <= i) {
            next += leap;
            leap *= 2;
        }
        const auto end = escapes.begin() + static_cast<std::ptrdiff_t>(std::min(escapes.size(), next + leap));
        next = static_cast<std::size_t>(std::upper_bound(escapes.begin() + static_cast<std::ptrdiff_t>(next),
                                            end, i, [](std::size_t at, const Escape& e) { return at < e.at; })
            - escapes.begin());
    }
    level.next = next;
    return next;
}

std::size_t View::Reader::in_source(Level& level, std::size_t i)
{
    const std::size_t found = seek(level, i);
    if (found == 0)
        return i;
    const Escape& escape = (*level.escapes)[found - 1];
    const std::size_t after = escape.at + escape.character_bytes;
    return i < after ? escape.source : escape.source + escape.escape_bytes + (i - after);
}

std::size_t View::Reader::origin(std::size_t i)
{
    for (std::size_t level = 0; level < m_depth; ++level)
        i = in_source(m_levels[level], i);
    return i;
}

std::size_t View::Reader::origin_end(std::size_t end)
{
    if (m_depth == 0 || end == 0)
        return origin(end);
    // An end inside a character moves to the character's end.
    if (const std::size_t found = seek(m_levels[0], end - 1); found != 0) {
        const Escape& escape = (*m_levels[0].escapes)[found - 1];
        end = std::max<std::size_t>(end, escape.at + escape.character_bytes);
    }
    return origin(end);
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
