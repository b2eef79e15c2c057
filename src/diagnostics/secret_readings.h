// The readings of a text that the matcher scans: the text itself, its percent-decodings and its
// JSON reading, each a View that knows which bytes of the text each of its bytes came from, and
// the windows of a decoding around its escapes, where alone it differs from its source. A view
// belongs to the thread that reads it; decodings reuse that thread's spare buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

// A stretch of a view's bytes that comes from one stretch of the text: byte for byte, or all
// of it from the one escape at `origin`. Sixteen bytes: a dense decoding has two for each escape.
struct Run {
    std::size_t begin = 0;
    std::size_t origin : 63 = 0;
    std::size_t escaped : 1 = 0;
};
static_assert(sizeof(Run) == 16);

// A text the matcher reads: the text itself or a decoding of it, with the place in the text
// that each byte came from. Read folded to ASCII lower case as it is read, so that a decoding
// copies what it does not decode as it stands.
class View {
public:
    explicit View(std::string_view text)
        : m_text(text)
        , m_runs { Run {} }
        , m_end_origin(text.size())
    {
    }
    View(std::string bytes, std::vector<Run> runs, std::size_t end_origin)
        : m_decoded(std::move(bytes))
        , m_runs(std::move(runs))
        , m_end_origin(end_origin)
        , m_is_decoding(true)
    {
    }
    View(View&&) = default;
    View& operator=(View&&) = default;
    // A decoding gives its buffer back to the thread's spares.
    ~View();

    std::string_view bytes() const { return m_is_decoding ? std::string_view(m_decoded) : m_text; }

    std::size_t run_count() const { return m_runs.size(); }

    // Where byte i came from; i may be the view's end, which is the text's.
    std::size_t origin(std::size_t i) const
    {
        if (i >= bytes().size())
            return m_end_origin;
        const Run& run = *run_at(i);
        return run.escaped ? run.origin : run.origin + (i - run.begin);
    }

    // Reads the runs front to back: a decoding copies a view from its start to its end.
    class Reader {
    public:
        explicit Reader(const View& view)
            : m_view(view)
        {
        }

        // From byte `from` on, found at once.
        Reader(const View& view, std::size_t from)
            : m_view(view)
            , m_next(static_cast<std::size_t>(view.run_at(from) - view.m_runs.begin()) + 1)
        {
        }

        // Where byte i came from, i no less than before; i may be the view's end.
        std::size_t origin(std::size_t i)
        {
            return i >= m_view.bytes().size() ? m_view.m_end_origin : origin_in(run_for(i), i);
        }

        // The end in the text of the view's bytes [.., end), end no less than any byte asked
        // about before.
        std::size_t origin_end(std::size_t end)
        {
            if (end == 0)
                return origin(0);
            const Run& run = run_for(end - 1);
            const std::vector<Run>& runs = m_view.m_runs;
            const std::size_t size = m_view.bytes().size();
            const bool next = m_next < runs.size();
            // A character decoded from an escape covers all of it.
            const std::size_t after = !run.escaped ? end : next ? runs[m_next].begin : size;
            if (after >= size)
                return m_view.m_end_origin;
            return next && runs[m_next].begin <= after ? origin_in(runs[m_next], after)
                                                       : origin_in(run, after);
        }

        // Adds the runs of the bytes [begin, end), copied to `to` in a decoding, begin no less
        // than before.
        void copy(std::size_t begin, std::size_t end, std::size_t to, std::vector<Run>& runs)
        {
            for (std::size_t at = begin; at < end;) {
                const Run& run = run_for(at);
                add_run(runs, { to + (at - begin), origin_in(run, at), run.escaped != 0 });
                at = m_next < m_view.m_runs.size() ? m_view.m_runs[m_next].begin : end;
            }
        }

    private:
        const Run& run_for(std::size_t i)
        {
            while (m_next < m_view.m_runs.size() && m_view.m_runs[m_next].begin <= i)
                ++m_next;
            return m_view.m_runs[m_next - 1];
        }

        static std::size_t origin_in(const Run& run, std::size_t i)
        {
            return run.escaped ? run.origin : run.origin + (i - run.begin);
        }

        const View& m_view;
        // The run after the one last read.
        std::size_t m_next = 1;
    };

    // Adds a run, or lengthens the last one when the new one goes on where it ends.
    [[gnu::always_inline]] static void add_run(std::vector<Run>& runs, Run run)
    {
        if (!runs.empty() && runs.back().escaped == run.escaped
            && (run.escaped ? runs.back().origin == run.origin
                            : runs.back().origin + (run.begin - runs.back().begin) == run.origin))
            return;
        runs.push_back(run);
    }

private:
    std::vector<Run>::const_iterator run_at(std::size_t i) const
    {
        return std::prev(std::upper_bound(
            m_runs.begin(), m_runs.end(), i, [](std::size_t at, const Run& run) { return at < run.begin; }));
    }

    // The text itself, or (with `m_is_decoding`) a decoding of it.
    std::string_view m_text;
    std::string m_decoded;
    // Sorted by their first byte, the first at 0.
    std::vector<Run> m_runs;
    std::size_t m_end_origin = 0;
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
