// The readings of a text that the matcher scans: the text itself, its percent-decodings and its
// JSON reading, each a View that knows which bytes of the text each of its bytes came from, and
// the windows of a decoding around its escapes, where alone it differs from its source. A view
// belongs to the thread that reads it; decodings reuse that thread's spare buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/known_secrets.h"
#include "util/ascii_case.h"

namespace vexa::diagnostics::matching {

// Texts and secrets are read folded to ASCII lower case, so that one spelling finds every case.
inline char fold(char c)
{
    return util::lower_ascii(c);
}

// How many times over a text is decoded: an address inside another's query, inside a third's.
inline constexpr int MAX_DECODINGS = 3;

// One character of a decoding that an escape of its source stood for: where the character is,
// where the escape was in the source, and the lengths of both. Between such characters a
// decoding's bytes are its source's as they stand.
struct Escape {
    std::size_t at = 0;
    std::size_t source = 0;
    std::uint8_t character_bytes = 0;
    std::uint8_t escape_bytes = 0;
};

// Where a decoding's bytes came from: its escapes in order, and the same of the view it was
// decoded from (none for the text itself). A chain of decodings shares them, so that a decoding
// may outlive the bytes of the view it was decoded from. Gives its escapes back to the thread's
// spares when it goes.
struct Origins {
    std::vector<Escape> escapes;
    std::shared_ptr<const Origins> source;

    ~Origins();
};

// A text goes through at most this many decodings, one after another: its JSON reading, then
// that percent-decoded again and again.
inline constexpr std::size_t MAX_READING_DEPTH = MAX_DECODINGS + 1;

// A text the matcher reads: the text itself or a decoding of it, with where in the text each of
// its bytes came from. Read folded to ASCII lower case as it is read, so that a decoding copies
// what it does not decode as it stands.
class View {
public:
    explicit View(std::string_view text)
        : m_text(text)
    {
    }
    View(std::string bytes, std::shared_ptr<const Origins> origins)
        : m_decoded(std::move(bytes))
        , m_origins(std::move(origins))
        , m_is_decoding(true)
    {
    }
    View(View&&) = default;
    View& operator=(View&&) = default;
    // A decoding gives its buffer back to the thread's spares.
    ~View();

    std::string_view bytes() const { return m_is_decoding ? std::string_view(m_decoded) : m_text; }

    // Nothing for the text itself.
    const std::shared_ptr<const Origins>& origins() const { return m_origins; }

    // Finds where places of the view came from in the text, for places asked about in order
    // from `from` on (a place may go back a little, within the character asked about before).
    class Reader {
    public:
        Reader(const View& view, std::size_t from);

        // Where byte i came from: the byte itself, or the first of the escape it was decoded
        // from; i may be the view's end, which is the text's.
        std::size_t origin(std::size_t i);

        // The end in the text of the view's bytes [.., end): a character decoded from an escape
        // covers all of it.
        std::size_t origin_end(std::size_t end);

    private:
        struct Level {
            const std::vector<Escape>* escapes = nullptr;
            // The first escape after the place asked about last.
            std::size_t next = 0;
        };

        // The escape that holds or comes last before place i of the level's view, as one more
        // than its index (0 for none).
        static std::size_t seek(Level& level, std::size_t i);
        // Where place i of the level's view is in the view it was decoded from.
        static std::size_t in_source(Level& level, std::size_t i);

        std::array<Level, MAX_READING_DEPTH> m_levels {};
        std::size_t m_depth = 0;
    };

private:
    // The text itself, or (with `m_is_decoding`) a decoding of it.
    std::string_view m_text;
    std::string m_decoded;
    std::shared_ptr<const Origins> m_origins;
    bool m_is_decoding = false;
};

inline bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A view decoded once more, and the windows of it around the bytes its escapes became, each at
// least `margin` bytes beyond them: only there does it differ from the view it was decoded from.
struct Decoded {
    View view;
    std::vector<SecretSpan> windows;
};

// The view percent-decoded once more.
std::optional<Decoded> percent_decoded(const View& view, std::size_t margin);

// The escape at `at` (a backslash) as the character it stands for, and its length; nothing for
// a backslash that escapes nothing JSON knows.
std::optional<std::pair<std::uint32_t, std::size_t>> json_escape(std::string_view bytes, std::size_t at);

// The view with JSON's escapes read as the characters they stand for.
std::optional<Decoded> json_unescaped(const View& view, std::size_t margin);

} // namespace vexa::diagnostics::matching
