// A small streaming pull tokenizer for XMLTV guides. It is deliberately more forgiving than a
// well-formedness parser, because real guides are often broken: end tags are not matched
// against their start tags, references to unknown entities contribute nothing, text that is
// not valid UTF-8 is dropped (in CDATA each bad sequence becomes U+FFFD). A bare "&", an end
// tag with nothing open, a malformed tag and a document without elements stay errors.
// Memory is the 64 KiB window plus the longest token. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "guide/guide_input.h"
#include "util/expected.h"

namespace vexa::guide {

enum class XmlEventKind {
    Start, // a start tag or an empty-element tag (no End follows the latter)
    End,
    Text, // character data between two tags, references resolved, trimmed, never empty
    CData,
    EndOfDocument,
};

// Where reading stopped, counted in bytes of the (decompressed) document, and why.
struct XmlError {
    std::uint64_t offset = 0;
    std::string message;
};

class XmlPullReader {
public:
    // Reads `source` (the document's bytes), which must outlive the reader. A byte-order mark
    // at the start is skipped.
    explicit XmlPullReader(ByteSource& source);

    // The next event; its views stay valid until the next call. After EndOfDocument or an
    // error, calls answer the same again.
    [[nodiscard]] Result<XmlEventKind, XmlError> next();

    // The local name (after the first colon) of the last Start or End.
    std::string_view name() const { return m_name; }
    // The text of the last Text or CData.
    std::string_view text() const { return m_text; }
    // Of the last Start: the value of the first attribute whose local name is `local`,
    // references resolved and trimmed; the empty text when it is missing or its value holds
    // a reference that cannot be resolved.
    std::string attribute(std::string_view local) const;

    // Document bytes taken from the source so far.
    std::uint64_t bytes_read() const { return m_base + m_end; }

private:
    Result<bool, XmlError> fill();
    Result<std::size_t, XmlError> find_in_window(std::size_t from, std::string_view needle);
    Result<XmlEventKind, XmlError> read_markup();
    Result<XmlEventKind, XmlError> read_text();
    Result<XmlEventKind, XmlError> read_tag();
    Result<XmlEventKind, XmlError> read_end_tag();
    Result<void, XmlError> skip_doctype();
    XmlError error_at(std::size_t index, std::string message) const;

    ByteSource& m_source;
    std::string m_window; // [m_pos, m_end) is unread
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::uint64_t m_base = 0; // document offset of m_window[0]
    bool m_eof = false;
    bool m_started = false;
    std::int64_t m_depth = 0;
    bool m_seen_element = false;
    std::optional<XmlError> m_failed;
    bool m_finished = false;

    std::string_view m_name;
    std::string_view m_attributes; // of the last Start, raw
    std::string_view m_text;
    std::string m_scratch; // resolved text
};

// Resolves the references of raw character data into `out`: the five predefined entities
// and character references stand for their characters, other entities for nothing. Answers
// the index of a bare ampersand, or npos.
std::size_t resolve_references(std::string_view raw, std::string& out);

} // namespace vexa::guide
