/*
 * Cuts a stream of bytes into XML events, one per call, keeping the unread part of the document in
 * a window. next() looks at the first unread byte: "<" goes to read_markup, which hands start and
 * end tags to their own readers, and anything else goes to read_text. These call fill() while a
 * token is incomplete and move m_pos past it once it is whole. The views behind name(), text() and
 * attribute() point into the window or the scratch string, so reading on may invalidate them.
 */
#include "guide/xml_pull_reader.h"

#include <cstring>

#include <fmt/format.h>

#include "util/utf8.h"
#include "util/xml_space.h"

namespace vexa::guide {
namespace {

// The longest single token (a tag, a text, a comment) kept in memory: a guide whose one
// description runs to hundreds of megabytes must not take the memory with it.
constexpr std::size_t MAX_TOKEN_BYTES = 16 * 1024 * 1024;

constexpr std::size_t npos = std::string_view::npos;

using util::is_xml_space;
using util::trim_xml_space;

// Bytes from 0x80 up pass without decoding, so names with non-ASCII letters are accepted. The cast
// is needed because a plain char may be signed and would then compare as negative.
bool is_name_start(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || b >= 0x80;
}

bool is_name_char(char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Cuts at the first colon, so "a:b:c" gives "b:c". The result is a view into the argument's bytes.
std::string_view local_part(std::string_view name)
{
    const std::size_t colon = name.find(':');
    return colon == npos ? name : name.substr(colon + 1);
}

// Relies on read_char_ref having checked the code point and makes no range check itself. The first
// byte holds the top bits, each following byte six more: 0xE9 becomes 0xC3 0xA9, 0x20AC becomes
// 0xE2 0x82 0xAC.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A character reference's code point ("#65", "#x41"), or nothing when it is malformed or
// names no character XML allows.
enum class CharRef { Malformed, Unusable, Ok };
// `body` is what stands between "&" and ";" and must begin with "#". `cp` is set on Ok alone.
// Hexadecimal needs a lower-case "x"; in "#X41" the "X" is a bad digit.
CharRef read_char_ref(std::string_view body, std::uint32_t& cp)
{
    const bool hex = body.size() > 1 && (body[1] == 'x');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // With at most eight digits the sum cannot overflow 32 bits, since even 0xFFFFFFFF fits, so
    // the range test below sees the true value.
    if (digits.empty() || digits.size() > 8)
        return CharRef::Malformed;
    std::uint32_t value = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return CharRef::Malformed;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    // Zero, the surrogates and values past 0x10FFFF are well-formed references, so resolve drops
    // them instead of reporting a bare "&".
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return CharRef::Unusable;
    cp = value;
    return CharRef::Ok;
}

struct Resolved {
    std::size_t bare_at = npos; // a "&" that begins no reference
    bool unresolved = false; // an unknown entity or a character XML does not allow
};

// Copies the text between references and replaces each reference in turn: for "a&amp;b" it finds
// "&" at 1 and ";" at 5, appends "&" and goes on at 6. It stops at the first bare ampersand, with
// `out` holding what came before it; an unresolved reference is merely flagged and the loop
// continues.
Resolved resolve(std::string_view raw, std::string& out)
{
    out.clear();
    Resolved result;
    std::size_t at = 0;
    while (true) {
        const std::size_t amp = raw.find('&', at);
        if (amp == npos) {
            out.append(raw.substr(at));
            return result;
        }
        out.append(raw.substr(at, amp - at));
        std::size_t end = amp + 1;
        while (end < raw.size() && (is_name_char(raw[end]) || raw[end] == '#'))
            ++end;
        // A reference must close with ";" straight after its name, so "Tom & Jerry" answers 4.
        // Ruling out the empty "&;" here is also what makes body[0] below valid.
        if (end >= raw.size() || raw[end] != ';' || end == amp + 1) {
            result.bare_at = amp;
            return result;
        }
        const std::string_view body = raw.substr(amp + 1, end - amp - 1);
        if (body[0] == '#') {
            std::uint32_t cp = 0;
            const CharRef ref = read_char_ref(body, cp);
            if (ref == CharRef::Malformed) {
                result.bare_at = amp;
                return result;
            }
            if (ref == CharRef::Ok)
                append_utf8(out, cp);
            else
                result.unresolved = true;
        } else if (body.find('#') != npos || !is_name_start(body[0])) {
            // A "#" inside the name, or a name that starts with a digit, "-" or ".", is no entity
            // name, so the ampersand counts as bare.
            result.bare_at = amp;
            return result;
        } else if (body == "amp") {
            out.push_back('&');
        } else if (body == "lt") {
            out.push_back('<');
        } else if (body == "gt") {
            out.push_back('>');
        } else if (body == "apos") {
            out.push_back('\'');
        } else if (body == "quot") {
            out.push_back('"');
        } else {
            // Entities of a DTD ("&nbsp;") are not known here; they add nothing.
            result.unresolved = true;
        }
        at = end + 1;
    }
}

} // namespace

// The unresolved flag is dropped here: a caller learns of a bare ampersand but not of a reference
// that added nothing.
std::size_t resolve_references(std::string_view raw, std::string& out)
{
    return resolve(raw, out).bare_at;
}

XmlPullReader::XmlPullReader(ByteSource& source)
    : m_source(source)
{
    m_window.reserve(128 * 1024);
}

// `index` counts from the start of the window, not from m_pos; adding m_base makes it a document
// offset.
XmlError XmlPullReader::error_at(std::size_t index, std::string message) const
{
    return XmlError { m_base + index, std::move(message) };
}

// Appends one more piece of the source: true when bytes were added, false at the end of the
// source. It moves the unread bytes to the front, so window indexes and views taken earlier no
// longer hold, while offsets counted from m_pos do. That is why the callers keep such offsets.
Result<bool, XmlError> XmlPullReader::fill()
{
    if (m_eof)
        return false;
    // Measured before reading, so the unread part may pass the limit by one piece before the next
    // call fails.
    if (m_end - m_pos > MAX_TOKEN_BYTES)
        return std::unexpected(error_at(m_pos, "a single token is longer than 16 MiB"));
    // Consumed bytes are dropped and m_base grows by the same amount, which keeps m_base + m_pos,
    // the document offset, unchanged.
    if (m_pos > 0) {
        m_window.erase(0, m_pos);
        m_base += m_pos;
        m_end -= m_pos;
        m_pos = 0;
    }
    while (true) {
        auto piece = m_source.read();
        if (!piece)
            return std::unexpected(error_at(m_end, piece.error()));
        if (piece->empty()) {
            m_eof = true;
            return false;
        }
        m_window.append(piece->data(), piece->size());
        m_end = m_window.size();
        return true;
    }
}

// Searches the unread bytes, filling the window until `needle` turns up. `from` and the answer are
// offsets from m_pos; npos means the source ended first.
Result<std::size_t, XmlError> XmlPullReader::find_in_window(std::size_t from, std::string_view needle)
{
    while (true) {
        const std::string_view unread(m_window.data() + m_pos, m_end - m_pos);
        const std::size_t found
            = needle.size() == 1 ? unread.find(needle[0], from) : unread.find(needle, from);
        if (found != npos)
            return found;
        const std::size_t size = unread.size();
        // Resumes where a needle split over two pieces could begin, without scanning the rest
        // again: with 10 unread bytes and "-->" the search goes on at 8, so the last two bytes are
        // looked at once more.
        from = std::max(from, size >= needle.size() ? size - needle.size() + 1 : 0);
        if (!VEXA_TRY(fill()))
            return npos;
    }
}

Result<XmlEventKind, XmlError> XmlPullReader::next()
{
    if (m_failed)
        return std::unexpected(*m_failed);
    if (m_finished)
        return XmlEventKind::EndOfDocument;
    // The lambda gathers the early returns of VEXA_TRY in one place, so that a failure from any
    // depth is stored in m_failed before it is answered.
    auto event = [&]() -> Result<XmlEventKind, XmlError> {
        if (!m_started) {
            m_started = true;
            // The byte-order mark may be split over pieces, so three bytes are gathered first; a
            // shorter document simply ends the loop.
            while (m_end - m_pos < 3 && VEXA_TRY(fill())) { }
            if (m_end - m_pos >= 3 && std::memcmp(m_window.data() + m_pos, "\xEF\xBB\xBF", 3) == 0)
                m_pos += 3;
        }
        while (true) {
            if (m_pos == m_end && !VEXA_TRY(fill())) {
                if (!m_seen_element)
                    return std::unexpected(error_at(m_end, "the document holds no element"));
                m_finished = true;
                return XmlEventKind::EndOfDocument;
            }
            const auto kind = m_window[m_pos] == '<' ? VEXA_TRY(read_markup()) : VEXA_TRY(read_text());
            // Here EndOfDocument from a reader means "consumed, but nothing to report", and the
            // loop goes on. The real end is answered above, when no byte is left.
            if (kind != XmlEventKind::EndOfDocument)
                return kind;
        }
    }();
    if (!event)
        m_failed = event.error();
    return event;
}

// Answers EndOfDocument for markup that produces no event (comments, declarations).
Result<XmlEventKind, XmlError> XmlPullReader::read_markup()
{
    // Nine bytes are enough to recognise "<![CDATA[" and "<!DOCTYPE", the longest openings told
    // apart here. Near the end of the document fewer may remain, as with "</a>".
    while (m_end - m_pos < 9 && VEXA_TRY(fill())) { }
    const std::string_view head(m_window.data() + m_pos, std::min<std::size_t>(9, m_end - m_pos));
    if (head.size() < 2)
        return std::unexpected(error_at(m_pos, "the document ends inside a tag"));
    if (head[1] == '/')
        return read_end_tag();
    if (head[1] == '?') {
        // The search starts behind the opening, so the "?" of "<?>" cannot serve as part of the
        // closing "?>". The comment branch starts at 4 for the same reason: "<!-->" does not close
        // itself.
        const std::size_t end = VEXA_TRY(find_in_window(2, "?>"));
        if (end == npos)
            return std::unexpected(error_at(m_pos, "unclosed processing instruction"));
        m_pos += end + 2;
        return XmlEventKind::EndOfDocument;
    }
    if (head[1] != '!')
        return read_tag();
    if (head.starts_with("<!--")) {
        const std::size_t end = VEXA_TRY(find_in_window(4, "-->"));
        if (end == npos)
            return std::unexpected(error_at(m_pos, "unclosed comment"));
        m_pos += end + 3;
        return XmlEventKind::EndOfDocument;
    }
    if (head == "<![CDATA[") {
        const std::size_t end = VEXA_TRY(find_in_window(9, "]]>"));
        if (end == npos)
            return std::unexpected(error_at(m_pos, "unclosed CDATA section"));
        // The view survives the change of m_pos because the bytes stay in the window until the
        // next fill(). Unlike Text, CDATA is passed on untrimmed and may be empty.
        const std::string_view raw(m_window.data() + m_pos + 9, end - 9);
        m_pos += end + 3;
        if (util::is_valid_utf8(raw)) {
            m_text = raw;
        } else {
            m_scratch = util::to_valid_utf8(raw);
            m_text = m_scratch;
        }
        return XmlEventKind::CData;
    }
    if (head == "<!DOCTYPE") {
        VEXA_TRY_VOID(skip_doctype());
        return XmlEventKind::EndOfDocument;
    }
    return std::unexpected(error_at(m_pos, "malformed markup after \"<!\""));
}

// A ">" ends the declaration only outside quotes and brackets. In <!DOCTYPE tv [<!ENTITY a
// "x>y">]> the first is quoted, the second lies inside the brackets and the third ends it.
Result<void, XmlError> XmlPullReader::skip_doctype()
{
    int brackets = 0;
    char quote = 0;
    for (std::size_t i = 9;; ++i) {
        if (m_pos + i >= m_end && !VEXA_TRY(fill()))
            return std::unexpected(error_at(m_pos, "unclosed document type declaration"));
        const char c = m_window[m_pos + i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            m_pos += i + 1;
            return {};
        }
    }
}

// Needs "<" and one more byte in the window, which read_markup has made sure of. Leaves the
// attributes raw; attribute() parses them on demand.
Result<XmlEventKind, XmlError> XmlPullReader::read_tag()
{
    if (!is_name_start(m_window[m_pos + 1]))
        return std::unexpected(error_at(m_pos + 1, "invalid element name"));
    // The tag ends at the first ">" outside a quoted attribute value.
    char quote = 0;
    std::size_t i = 1;
    for (;; ++i) {
        if (m_pos + i >= m_end && !VEXA_TRY(fill()))
            return std::unexpected(error_at(m_pos, "the document ends inside a tag"));
        const char c = m_window[m_pos + i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        } else if (c == '<') {
            return std::unexpected(error_at(m_pos + i, "\"<\" inside a tag"));
        }
    }
    // Taken after the scan, since a fill() during it could have moved the bytes.
    std::string_view content(m_window.data() + m_pos + 1, i - 1);
    m_pos += i + 1;
    const bool empty = !content.empty() && content.back() == '/';
    if (empty)
        content.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < content.size() && !is_xml_space(content[name_end]))
        ++name_end;
    m_name = local_part(content.substr(0, name_end));
    m_attributes = content.substr(name_end);
    // An empty-element tag gets no End event, so it must not count as open.
    if (!empty)
        ++m_depth;
    m_seen_element = true;
    return XmlEventKind::Start;
}

// Checks just that some element is open, by count: after "<a><b>" an "</a>" is accepted and lowers
// the depth from 2 to 1.
Result<XmlEventKind, XmlError> XmlPullReader::read_end_tag()
{
    const std::size_t end = VEXA_TRY(find_in_window(2, ">"));
    if (end == npos)
        return std::unexpected(error_at(m_pos, "the document ends inside an end tag"));
    const std::string_view content(m_window.data() + m_pos + 2, end - 2);
    std::size_t name_end = 0;
    while (name_end < content.size() && !is_xml_space(content[name_end]))
        ++name_end;
    // Space after the name is allowed, as in "</tv >", but nothing else. The test for an empty
    // name comes first because content[0] needs a byte.
    if (name_end == 0 || !is_name_start(content[0]) || !trim_xml_space(content.substr(name_end)).empty())
        return std::unexpected(error_at(m_pos, "malformed end tag"));
    if (m_depth == 0)
        return std::unexpected(error_at(m_pos, "end tag without an open element"));
    --m_depth;
    m_name = local_part(content.substr(0, name_end));
    m_pos += end + 1;
    return XmlEventKind::End;
}

Result<XmlEventKind, XmlError> XmlPullReader::read_text()
{
    std::size_t end = VEXA_TRY(find_in_window(0, "<"));
    // No further "<" means the text runs to the end of the document.
    if (end == npos)
        end = m_end - m_pos;
    const std::string_view raw(m_window.data() + m_pos, end);
    const std::size_t start = m_pos;
    m_pos += end;
    std::string_view text = raw;
    if (raw.find('&') != npos) {
        const std::size_t bare = resolve(raw, m_scratch).bare_at;
        if (bare != npos)
            return std::unexpected(error_at(start + bare, "\"&\" that begins no reference"));
        text = m_scratch;
    }
    // Trimming follows resolving, so a space written as "&#32;" at either end goes too, and text
    // made up of unknown entities alone ends up empty and yields no event.
    text = trim_xml_space(text);
    if (text.empty())
        return XmlEventKind::EndOfDocument;
    if (!m_seen_element)
        return std::unexpected(error_at(start, "text before the first element"));
    if (!util::is_valid_utf8(text))
        return XmlEventKind::EndOfDocument;
    m_text = text;
    return XmlEventKind::Text;
}

// Walks the raw attributes from the left and gives up with the empty text at the first malformed
// one, so attributes behind it are not found. Must be called before the next next(), which may
// move the bytes.
std::string XmlPullReader::attribute(std::string_view local) const
{
    std::string_view rest = m_attributes;
    while (true) {
        rest = trim_xml_space(rest);
        std::size_t name_end = 0;
        while (name_end < rest.size() && !is_xml_space(rest[name_end]) && rest[name_end] != '=')
            ++name_end;
        if (name_end == 0)
            return {};
        const std::string_view name = rest.substr(0, name_end);
        rest = trim_xml_space(rest.substr(name_end));
        if (rest.empty() || rest[0] != '=')
            return {};
        rest = trim_xml_space(rest.substr(1));
        if (rest.empty() || (rest[0] != '"' && rest[0] != '\''))
            return {};
        const std::size_t close = rest.find(rest[0], 1);
        if (close == npos)
            return {};
        const std::string_view raw = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (local_part(name) != local)
            continue;
        std::string value;
        const Resolved resolved = resolve(raw, value);
        // The first match decides: when its value cannot be used, a later attribute of the same
        // name is not tried.
        if (resolved.bare_at != npos || resolved.unresolved || !util::is_valid_utf8(value))
            return {};
        return std::string(trim_xml_space(value));
    }
}

} // namespace vexa::guide
