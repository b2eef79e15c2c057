#include "diagnostics/known_secrets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/ascii_case.h"
#include "util/guarded.h"
#include "util/thread_name.h"
#include "util/percent_decode.h"

namespace vexa::diagnostics {
namespace {

constexpr std::string_view MASK = "***";

// How many times over a text is decoded: an address inside another's query, inside a third's.
constexpr int MAX_DECODINGS = 3;

// The fewest bytes of a secret that go into the matcher's trie; the rest of a candidate is
// checked by its hash. Long enough that text rarely runs into a prefix by chance, short enough
// that a full set of 4 KB tokens costs the trie little.
constexpr std::size_t MIN_PREFIX_BYTES = 24;

// The matcher comes in levels: a small one rebuilt with every secret added, a middle one
// rebuilt when the small one spills over, and the base, rebuilt from all that is known when
// the middle one does. Adding a secret then costs a few dozen secrets' worth of building, not
// all of them, however many are known.
constexpr std::size_t LEVELS = 3;
constexpr std::size_t RECENT_CAPACITY = 16;
constexpr std::size_t MIDDLE_CAPACITY = 256;
constexpr std::chrono::seconds QUIET_BEFORE_FOLDING { 1 };
// Once the small level has spilled into the middle one, the levels are folded this soon after,
// however many secrets go on coming: a burst of them would otherwise leave a text three
// automata to step for the quiet while after it. The fold is built beside the readers and the
// writers, on the folder's thread.
constexpr std::chrono::milliseconds FOLD_AFTER_SPILL { 100 };

char fold(char c)
{
    return util::lower_ascii(c);
}

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Polynomial hashes modulo the prime 2^61 - 1 with a base drawn at start, so that nobody can
// write a text whose hash meets a secret's on purpose. A false hit only masks a little more.
__extension__ typedef unsigned __int128 Wide;
constexpr std::uint64_t HASH_MODULUS = (std::uint64_t { 1 } << 61) - 1;

std::uint64_t reduced(std::uint64_t value)
{
    return value >= HASH_MODULUS ? value - HASH_MODULUS : value;
}

std::uint64_t multiplied(std::uint64_t a, std::uint64_t b)
{
    const Wide product = static_cast<Wide>(a) * b;
    return reduced(reduced(static_cast<std::uint64_t>(product & HASH_MODULUS))
        + static_cast<std::uint64_t>(product >> 61));
}

std::uint64_t hash_base()
{
    static const std::uint64_t base = [] {
        std::random_device device;
        const std::uint64_t drawn = (std::uint64_t { device() } << 32) | device();
        return drawn % (HASH_MODULUS - 512) + 257;
    }();
    return base;
}

std::uint64_t hash_step(std::uint64_t hash, unsigned char byte)
{
    return reduced(multiplied(hash, hash_base()) + byte);
}

std::uint64_t power_of_base(std::size_t exponent)
{
    std::uint64_t result = 1, square = hash_base();
    for (; exponent != 0; exponent >>= 1) {
        if ((exponent & 1) != 0)
            result = multiplied(result, square);
        square = multiplied(square, square);
    }
    return result;
}

// One spelling the matcher looks for, folded to ASCII lower case.
struct Form {
    std::string folded;
    std::uint64_t hash = 0;
    // The base to the power of the length: what a prefix hash is shifted by to take it off.
    std::uint64_t shift = 0;
};

// A known secret, as its percent-decoded value folded to ASCII lower case: texts are read
// decoded, unescaped and folded, so that this one spelling finds every other.
struct Secret {
    // The value itself first, then the value with "+" for its spaces (a form's encoding).
    std::vector<Form> forms;
    // Long enough to be masked also inside a longer word.
    bool anywhere = false;

    std::string_view key() const { return forms.front().folded; }
};

Form make_form(std::string folded)
{
    std::uint64_t hash = 0;
    for (const char c : folded)
        hash = hash_step(hash, static_cast<unsigned char>(c));
    const std::size_t length = folded.size();
    return { std::move(folded), hash, power_of_base(length) };
}

// The longest a secret masked only on its own can be: a short one's occurrences that end at
// one place then fit in a word of bits.
constexpr std::size_t MAX_SHORT_SECRET_BYTES = U8_MAX_LENGTH * (ANYWHERE_SECRET_CHARS - 1);
static_assert(MAX_SHORT_SECRET_BYTES < 32);

// Whether the text has ANYWHERE_SECRET_CHARS characters, a byte that starts no well-formed one
// counting as one: a secret of a few letters among hundreds of stray bytes is no short word.
bool long_enough_for_anywhere(std::string_view text)
{
    if (text.size() > MAX_SHORT_SECRET_BYTES)
        return true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t count = 0;
    for (std::int32_t i = 0; i < length; ++count) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
    }
    return count >= ANYWHERE_SECRET_CHARS;
}

std::shared_ptr<const Secret> make_secret(std::string_view key)
{
    auto secret = std::make_shared<Secret>();
    secret->anywhere = long_enough_for_anywhere(key);
    secret->forms.push_back(make_form(std::string(key)));
    if (key.find(' ') != std::string_view::npos) {
        std::string plus(key);
        std::replace(plus.begin(), plus.end(), ' ', '+');
        secret->forms.push_back(make_form(std::move(plus)));
    }
    return secret;
}

// The form a secret is known by, or nothing for a value not worth keeping.
std::optional<std::string> secret_key(std::string_view value)
{
    if (value.size() > MAX_KNOWN_SECRET_BYTES)
        return std::nullopt;
    std::string key = util::percent_decode(value);
    // A value that is all mask ("***", "****") is what masking left, not a secret.
    if (key.find_first_not_of('*') == std::string::npos || code_points(key) < MIN_KNOWN_SECRET_CHARS)
        return std::nullopt;
    std::transform(key.begin(), key.end(), key.begin(), fold);
    return key;
}

// A stretch of a view's bytes that comes from one stretch of the text: byte for byte, or all
// of it from the one escape at `origin`.
struct Run {
    std::size_t begin = 0;
    std::size_t origin = 0;
    bool escaped = false;
};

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
    ~View()
    {
        if (m_is_decoding)
            t_spare_buffers.give(std::move(m_decoded));
    }

    std::string_view bytes() const { return m_is_decoding ? std::string_view(m_decoded) : m_text; }

    // Where byte i came from; i may be the view's end, which is the text's.
    std::size_t origin(std::size_t i) const
    {
        if (i >= bytes().size())
            return m_end_origin;
        const Run& run = *run_at(i);
        return run.escaped ? run.origin : run.origin + (i - run.begin);
    }

    // The end in the text of the view's bytes [.., end): a character decoded from an escape
    // covers all of it.
    std::size_t origin_end(std::size_t end) const
    {
        if (end == 0)
            return origin(0);
        const auto run = run_at(end - 1);
        if (!run->escaped)
            return origin(end);
        const auto next = std::next(run);
        return origin(next == m_runs.end() ? bytes().size() : next->begin);
    }

    // Reads the runs front to back: a decoding copies a view from its start to its end.
    class Reader {
    public:
        explicit Reader(const View& view)
            : m_view(view)
        {
        }

        // Where byte i came from, i no less than before.
        std::size_t origin(std::size_t i) { return origin_in(run_for(i), i); }

        // Adds the runs of the bytes [begin, end), copied to `to` in a decoding, begin no less
        // than before.
        void copy(std::size_t begin, std::size_t end, std::size_t to, std::vector<Run>& runs)
        {
            for (std::size_t at = begin; at < end;) {
                const Run& run = run_for(at);
                add_run(runs, { to + (at - begin), origin_in(run, at), run.escaped });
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
    static void add_run(std::vector<Run>& runs, Run run)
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

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A view decoded once more, and the windows of it around the bytes its escapes became, each at
// least `margin` bytes beyond them: only there does it differ from the view it was decoded from.
struct Decoded {
    View view;
    std::vector<SecretSpan> windows;
};

// The view with each escape that `read` finds at a `lead` byte replaced by what it stands for;
// nothing when there is none. read(bytes, at, out) appends the escape's character and answers
// the escape's length, or 0 when none starts there. What is no escape is copied as it stands.
template <typename Read>
std::optional<Decoded> decoded(const View& view, char lead, std::size_t margin, Read&& read)
{
    const std::string_view bytes = view.bytes();
    std::size_t at = bytes.find(lead);
    if (at == std::string_view::npos)
        return std::nullopt;
    View::Reader source(view);
    std::string out = t_spare_buffers.take();
    std::vector<Run> runs;
    std::vector<SecretSpan> windows;
    std::size_t copied = 0;
    std::string character;
    for (; at != std::string_view::npos; at = bytes.find(lead, at)) {
        character.clear();
        const std::size_t length = read(bytes, at, character);
        if (length == 0) {
            ++at;
            continue;
        }
        if (out.capacity() < bytes.size())
            out.reserve(bytes.size());
        source.copy(copied, at, out.size(), runs);
        out.append(bytes.data() + copied, at - copied);
        const std::size_t begin = out.size();
        out.append(character);
        View::add_run(runs, { begin, source.origin(at), true });
        const SecretSpan window { begin - std::min(begin, margin), out.size() + margin };
        if (!windows.empty() && window.begin <= windows.back().end)
            windows.back().end = window.end;
        else
            windows.push_back(window);
        copied = at += length;
    }
    if (windows.empty()) {
        t_spare_buffers.give(std::move(out));
        return std::nullopt;
    }
    source.copy(copied, bytes.size(), out.size(), runs);
    out.append(bytes.substr(copied));
    for (SecretSpan& window : windows)
        window.end = std::min(window.end, out.size());
    const std::size_t end_origin = view.origin(bytes.size());
    return Decoded { View(std::move(out), std::move(runs), end_origin), std::move(windows) };
}

// The view percent-decoded once more.
std::optional<Decoded> percent_decoded(const View& view, std::size_t margin)
{
    return decoded(
        view, '%', margin, [](std::string_view bytes, std::size_t at, std::string& out) -> std::size_t {
            if (at + 2 >= bytes.size() || !is_hex(bytes[at + 1]) || !is_hex(bytes[at + 2]))
                return 0;
            out.push_back(static_cast<char>(hex_value(bytes[at + 1]) * 16 + hex_value(bytes[at + 2])));
            return 3;
        });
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

void append_utf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out.push_back(fold(static_cast<char>(c)));
        return;
    }
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// The escape at `at` (a backslash) as the character it stands for, and its length; nothing for
// a backslash that escapes nothing JSON knows.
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

// The view with JSON's escapes read as the characters they stand for.
std::optional<Decoded> json_unescaped(const View& view, std::size_t margin)
{
    return decoded(
        view, '\\', margin, [](std::string_view bytes, std::size_t at, std::string& out) -> std::size_t {
            const auto escape = json_escape(bytes, at);
            if (!escape)
                return 0;
            append_utf8(out, escape->first);
            return escape->second;
        });
}

// A multi-pattern matcher over bytes (Aho-Corasick): one pass over a view finds every
// occurrence of every form of its secrets. Only each form's distinguishing prefix is in the
// trie (unique among its forms, so one candidate per trie node); the rest of a candidate is
// checked in constant time by hash, so a long run of a periodic secret's letter costs its
// length, not its length times the secret's. Immutable once built.
//
// What a text byte costs stays bounded however the secrets nest. Of the whole forms masked
// anywhere that end at a byte, each lies inside the longest, so only that one is told. The
// hash-checked prefixes are no prefix of any other form, so at most one starts at any byte of
// a text and all of them together end there no more often than the text has bytes. The short
// forms that end at a byte have distinct lengths of at most MAX_SHORT_SECRET_BYTES.
class Automaton {
public:
    struct Target {
        const Form* form = nullptr;
        // Kept beside the form, which matching then reads only for a candidate's hash.
        std::uint32_t prefix = 0, length = 0;
        bool anywhere = false;
        // For a hash-checked one, the byte after the prefix, the first after it that differs
        // from it (at `probe`; the last byte where none does) and the last: most candidates
        // that fail, fail on one of them, also in a run of a periodic text.
        char after_prefix = 0, probed = 0, last = 0;
        std::uint32_t probe = 0;

        bool whole() const { return prefix == length; }
    };

    // What ends at a node, as a stepper's ends() gives it: the length of the longest whole form
    // masked anywhere (0 for none; every shorter one that ends there lies inside it), and
    // whether others_at() has hash-checked prefixes or whole short forms to call found() for.
    static constexpr std::uint32_t LONGEST_WHOLE_MASK = (1 << 13) - 1;
    static constexpr std::uint32_t HAS_CHECKED = 1 << 13;
    static constexpr std::uint32_t HAS_SHORT = 1 << 14;
    static_assert(MAX_KNOWN_SECRET_BYTES <= LONGEST_WHOLE_MASK);

    explicit Automaton(std::vector<std::shared_ptr<const Secret>> secrets);

    // A scan holds its node as the place of the node's step among the steps, its index times
    // this: the next step is then one load away, with no arithmetic between. Transitions are
    // kept so once built.
    static constexpr std::int32_t PLACE_SCALE = 16;

    const std::vector<std::shared_ptr<const Secret>>& secrets() const { return m_secrets; }

    // The most bytes of any form, and of any whole short one.
    std::size_t longest() const { return m_longest; }
    std::size_t longest_short() const { return m_longest_short; }

    // The bytes of a text (as they stand, before folding) that a prefix starts with.
    const std::bitset<256>& starts() const { return m_starts; }

    class Stepper;
    // What a scan steps with, for as long as the automaton lives.
    Stepper stepper() const;

    // Calls found(target) for every hash-checked prefix that ends at the node, then (unless
    // told not to) for every whole short form, longest first, until found answers false.
    enum class Shorts { Skip, Find };
    template <typename Found> void others_at(std::int32_t node, Shorts shorts, Found&& found) const
    {
        const Hits& here = m_hits[m_nodes[node].hits];
        for (std::int32_t at = here.checked; at > 0; at = m_hits[at].next_checked)
            found(m_targets[m_hits[at].target]);
        if (shorts == Shorts::Skip)
            return;
        for (std::int32_t at = here.whole_short; at > 0; at = m_hits[at].next_whole_short)
            if (!found(m_targets[m_hits[at].target]))
                return;
    }

private:
    // What a step reads of a node, in 16 bytes: two transitions (byte[k] leads to to[k]; both
    // true ones, possibly the same) and what ends where each leads, so that a step is one load,
    // and what ends at the node itself, with a flag for more edges than the two.
    struct Step {
        std::int32_t to[2] = { 0, 0 };
        std::uint16_t to_ends[2] = { 0, 0 };
        unsigned char byte[2] = { 0, 0 };
        std::uint16_t ends = 0;
    };
    static constexpr std::uint16_t MORE_EDGES = 1 << 15;
    static_assert(sizeof(Step) == PLACE_SCALE);
    // The rest of a node, read while building and for the rare step or hit beyond what Step
    // holds. All zero by default, so that a trie's nodes start out as cleared memory. A node
    // has at most 256 edges.
    struct Node {
        std::uint32_t edges_begin = 0;
        // The prefixes that end at the node or at a suffix of it, as their hits (0 for none);
        // until the node is linked, its own prefix's target and one.
        std::int32_t hits = 0;
        std::uint32_t edge_count : 9 = 0;
        // For a node of many edges, one more than the row of its children by byte (see
        // DENSE_EDGES); 0 for none.
        std::uint32_t dense : 23 = 0;
        // The nearest suffix whose edges are not all the node's own: a step along a byte the
        // node has no edge for goes on from there (the suffixes between have none either).
        std::int32_t skip = 0;
    };
    // The prefixes that end at a node: its own (a target, -1 for none); the longest hash-checked
    // one and the longest whole short one among the node's and its suffixes' (as their hits, 0
    // for none); and the next of each kind below the node's own. The first hits are none.
    struct Hits {
        std::int32_t target = -1;
        std::int32_t checked = 0, whole_short = 0;
        std::int32_t next_checked = 0, next_whole_short = 0;
    };
    struct Edge {
        unsigned char byte = 0;
        std::int32_t to = 0;
    };
    // From this many edges on, a node finds its child by a byte in a row of its own, as the
    // root does: the nodes near the root of many secrets have dozens, and a text's bytes that
    // leave a deep node step through them. Such nodes are few (each has as many children).
    static constexpr std::uint32_t DENSE_EDGES = 16;

    // The step for a byte that neither transition at hand takes: the node's other edges, then
    // its suffixes'.
    [[gnu::noinline]] std::int32_t step_further(std::int32_t node, unsigned char byte) const
    {
        for (;;) {
            if (node == 0)
                return m_root[byte];
            const Step& here = m_steps[node];
            if (here.byte[0] == byte)
                return here.to[0] / PLACE_SCALE;
            if (here.byte[1] == byte)
                return here.to[1] / PLACE_SCALE;
            if ((here.ends & MORE_EDGES) != 0)
                if (const std::int32_t to = child(node, byte); to >= 0)
                    return to;
            node = m_nodes[node].skip;
        }
    }

    // Whether every edge of the node `inner` has a byte of one of the node `outer`.
    bool edges_within(std::int32_t inner, std::int32_t outer) const
    {
        const auto begin = m_edges.begin() + m_nodes[outer].edges_begin;
        const auto end = begin + m_nodes[outer].edge_count;
        auto at = begin;
        const auto inner_begin = m_edges.begin() + m_nodes[inner].edges_begin;
        for (auto e = inner_begin; e != inner_begin + m_nodes[inner].edge_count; ++e) {
            while (at != end && at->byte < e->byte)
                ++at;
            if (at == end || at->byte != e->byte)
                return false;
        }
        return true;
    }

    std::int32_t child(std::int32_t node, unsigned char byte) const
    {
        if (node == 0)
            return m_root[byte] > 0 ? m_root[byte] : -1;
        if (const std::uint32_t dense = m_nodes[node].dense; dense != 0)
            return m_dense[(static_cast<std::size_t>(dense) - 1) * 256 + byte];
        const auto begin = m_edges.begin() + m_nodes[node].edges_begin;
        const auto end = begin + m_nodes[node].edge_count;
        // Most nodes below the first bytes have a single child.
        if (end - begin <= 4) {
            for (auto at = begin; at != end; ++at)
                if (at->byte == byte)
                    return at->to;
            return -1;
        }
        const auto at
            = std::lower_bound(begin, end, byte, [](const Edge& e, unsigned char b) { return e.byte < b; });
        return at != end && at->byte == byte ? at->to : -1;
    }

    std::vector<std::shared_ptr<const Secret>> m_secrets;
    std::vector<Step> m_steps;
    std::vector<Node> m_nodes;
    std::vector<Hits> m_hits;
    // Each node's edges, sorted by byte.
    std::vector<Edge> m_edges;
    // The rows of the nodes of many edges: a child for each byte, -1 for none.
    std::vector<std::int32_t> m_dense;
    // The root's step for every byte: its child, or the root itself.
    std::array<std::int32_t, 256> m_root {};
    // The same as places, with what ends where each leads, for a step from the root.
    struct RootStep {
        std::int32_t place = 0;
        std::uint32_t ends = 0;
    };
    std::array<RootStep, 256> m_root_steps {};
    std::bitset<256> m_starts;
    std::vector<Target> m_targets;
    std::size_t m_longest = 0, m_longest_short = 0;
};

// An automaton's step, as a value whose few pointers a scan keeps at hand for several levels at
// once.
class Automaton::Stepper {
public:
    Stepper() = default;
    explicit Stepper(const Automaton& automaton)
        : m_steps(automaton.m_steps.data())
        , m_root(automaton.m_root_steps.data())
        , m_automaton(&automaton)
    {
    }

    const Automaton& automaton() const { return *m_automaton; }

    // Where a step leads, as a place, and what ends there (see LONGEST_WHOLE_MASK and the flags
    // beside it).
    struct Stepped {
        std::int32_t place = 0;
        std::uint32_t ends = 0;
    };

    // The step along a transition the node keeps at hand, or a place of -1 where it keeps none
    // for the byte.
    Stepped step_at_hand(std::int32_t place, unsigned char byte) const
    {
        if (place == 0)
            return { m_root[byte].place, m_root[byte].ends };
        const Step& here = at(place);
        if (here.byte[0] == byte)
            return { here.to[0], here.to_ends[0] };
        if (here.byte[1] == byte)
            return { here.to[1], here.to_ends[1] };
        return { -1, 0 };
    }

    Stepped step(std::int32_t place, unsigned char byte) const
    {
        // A node keeps two of its transitions at hand: its first edges, or those of a suffix
        // where it has fewer, so that a run of a periodic text steps without a search.
        if (const Stepped near = step_at_hand(place, byte); near.place >= 0)
            return near;
        const std::int32_t to = m_automaton->step_further(place / PLACE_SCALE, byte);
        return { to * PLACE_SCALE, m_steps[to].ends };
    }

private:
    const Step& at(std::int32_t place) const
    {
        return *reinterpret_cast<const Step*>(reinterpret_cast<const unsigned char*>(m_steps) + place);
    }

    const Step* m_steps = nullptr;
    const RootStep* m_root = nullptr;
    const Automaton* m_automaton = nullptr;
};

Automaton::Stepper Automaton::stepper() const
{
    return Stepper(*this);
}

std::size_t common_prefix(std::string_view a, std::string_view b)
{
    const auto [at, unused] = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
    return static_cast<std::size_t>(at - a.begin());
}

Automaton::Automaton(std::vector<std::shared_ptr<const Secret>> secrets)
    : m_secrets(std::move(secrets))
{
    std::vector<Target> forms;
    for (const auto& secret : m_secrets)
        for (const Form& form : secret->forms)
            forms.push_back({ .form = &form,
                .length = static_cast<std::uint32_t>(form.folded.size()),
                .anywhere = secret->anywhere });
    std::sort(forms.begin(), forms.end(),
        [](const Target& a, const Target& b) { return a.form->folded < b.form->folded; });
    forms.erase(std::unique(forms.begin(), forms.end(),
                    [](const Target& a, const Target& b) { return a.form->folded == b.form->folded; }),
        forms.end());
    // A form's prefix is one byte longer than it shares with its neighbours in sorted order,
    // which is the most it shares with any other.
    std::vector<std::size_t> shared(forms.size() + 1, 0);
    for (std::size_t i = 1; i < forms.size(); ++i)
        shared[i] = common_prefix(forms[i - 1].form->folded, forms[i].form->folded);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::size_t needed = std::max(MIN_PREFIX_BYTES, std::max(shared[i], shared[i + 1]) + 1);
        forms[i].prefix = static_cast<std::uint32_t>(std::min<std::size_t>(forms[i].length, needed));
        if (!forms[i].whole()) {
            const std::string_view folded = forms[i].form->folded;
            forms[i].after_prefix = folded[forms[i].prefix];
            const std::size_t differs = folded.find_first_not_of(forms[i].after_prefix, forms[i].prefix);
            forms[i].probe = static_cast<std::uint32_t>(std::min(differs, folded.size() - 1));
            forms[i].probed = folded[forms[i].probe];
            forms[i].last = folded.back();
        }
    }

    // The trie, built from the sorted prefixes: each adds the nodes beyond what it shares with
    // the one before, so every node's children come in the order of their bytes.
    struct Building {
        std::int32_t first_child = -1, last_child = -1, next_sibling = -1;
        unsigned char byte = 0;
        std::int32_t target = -1;
    };
    std::vector<Building> built(1);
    std::vector<std::int32_t> path = { 0 };
    std::string_view previous;
    for (const Target& form : forms) {
        const std::string_view prefix = std::string_view(form.form->folded).substr(0, form.prefix);
        path.resize(common_prefix(previous, prefix) + 1);
        for (std::size_t depth = path.size() - 1; depth < prefix.size(); ++depth) {
            const auto node = static_cast<std::int32_t>(built.size());
            built.push_back({ .byte = static_cast<unsigned char>(prefix[depth]) });
            auto& parent = built[path.back()];
            if (parent.last_child < 0)
                parent.first_child = node;
            else
                built[parent.last_child].next_sibling = node;
            parent.last_child = node;
            path.push_back(node);
        }
        if (built[path.back()].target < 0) {
            built[path.back()].target = static_cast<std::int32_t>(m_targets.size());
            m_targets.push_back(form);
        }
        previous = prefix;
    }

    // Edges in breadth-first order, then the failure links in that order, so that a node's
    // suffixes are done before it. The nodes in that order are the root and then the edges'.
    m_nodes.resize(built.size());
    m_steps.resize(built.size());
    m_edges.reserve(built.size());
    auto in_order = [&](std::size_t k) { return k == 0 ? 0 : m_edges[k - 1].to; };
    for (std::size_t head = 0; head <= m_edges.size(); ++head) {
        const std::int32_t node = in_order(head);
        Node& here = m_nodes[node];
        here.edges_begin = static_cast<std::uint32_t>(m_edges.size());
        for (std::int32_t c = built[node].first_child; c >= 0; c = built[c].next_sibling)
            m_edges.push_back({ built[c].byte, c });
        here.edge_count = static_cast<std::uint32_t>(m_edges.size() - here.edges_begin);
        // Until the node is linked, its own prefix (which the trie's node is read for anyway).
        here.hits = built[node].target + 1;
    }
    std::vector<Building>().swap(built);
    for (std::size_t node = 1; node < m_nodes.size(); ++node) {
        Node& here = m_nodes[node];
        const std::size_t row = m_dense.size();
        if (here.edge_count < DENSE_EDGES || row / 256 + 1 >= (std::size_t { 1 } << 23))
            continue;
        m_dense.resize(row + 256, -1);
        for (std::uint32_t e = here.edges_begin; e < here.edges_begin + here.edge_count; ++e)
            m_dense[row + m_edges[e].byte] = m_edges[e].to;
        here.dense = static_cast<std::uint32_t>(row / 256 + 1);
    }
    for (std::uint32_t e = 0; e < m_nodes[0].edge_count; ++e)
        m_root[m_edges[e].byte] = m_edges[e].to;
    // Forms are folded: a text's capital letter starts what its small one does.
    for (std::uint32_t e = 0; e < m_nodes[0].edge_count; ++e) {
        const unsigned char byte = m_edges[e].byte;
        m_starts[byte] = true;
        if (byte >= 'a' && byte <= 'z')
            m_starts[byte - 'a' + 'A'] = true;
    }
    // The transitions a node keeps at hand: its first two edges, and where it has fewer, those
    // its suffix keeps for other bytes (which the node steps along as its suffix does). Every
    // one is a true transition, so that a node's two may be one twice over.
    auto keep_at_hand = [&](std::int32_t node, const Step& suffix) {
        Step& here = m_steps[node];
        const Node& own = m_nodes[node];
        std::size_t kept = 0;
        for (std::uint32_t e = own.edges_begin; e < own.edges_begin + own.edge_count && kept < 2; ++e, ++kept) {
            here.byte[kept] = m_edges[e].byte;
            here.to[kept] = m_edges[e].to;
        }
        if (own.edge_count > 2)
            here.ends |= MORE_EDGES;
        for (std::size_t k = 0; k < 2 && kept < 2; ++k) {
            if (kept == 1 && suffix.byte[k] == here.byte[0])
                continue;
            here.byte[kept] = suffix.byte[k];
            here.to[kept] = suffix.to[k];
            ++kept;
        }
        for (; kept < 2; ++kept) {
            here.byte[kept] = here.byte[0];
            here.to[kept] = here.to[0];
        }
    };
    {
        // The root's own: its first edges, or steps that stay at the root.
        Step root_suffix;
        for (std::size_t k = 0; k < 2; ++k) {
            root_suffix.byte[k] = static_cast<unsigned char>(k);
            root_suffix.to[k] = m_root[k];
        }
        keep_at_hand(0, root_suffix);
        m_steps[0].ends &= static_cast<std::uint16_t>(~MORE_EDGES);
    }
    m_hits.reserve(m_targets.size() + 1);
    m_hits.emplace_back();
    // Each node's failure link: its longest suffix in the trie.
    std::vector<std::int32_t> failures(m_nodes.size(), 0);
    // What ends at a node: its own prefix, and what ends at its suffix, done before it.
    auto link = [&](std::int32_t node, std::int32_t fail) {
        Node& here = m_nodes[node];
        const Node& suffix = m_nodes[fail];
        const std::int32_t own = std::exchange(here.hits, 0) - 1;
        failures[node] = fail;
        std::int32_t skip = fail;
        while (skip != 0 && edges_within(skip, node))
            skip = m_nodes[skip].skip;
        here.skip = skip;
        keep_at_hand(node, m_steps[fail]);
        std::uint32_t longest_whole = m_steps[fail].ends & LONGEST_WHOLE_MASK;
        auto set_ends = [&] {
            const Hits& hits = m_hits[here.hits];
            m_steps[node].ends = static_cast<std::uint16_t>((m_steps[node].ends & MORE_EDGES) | longest_whole
                | (hits.checked != 0 ? HAS_CHECKED : 0) | (hits.whole_short != 0 ? HAS_SHORT : 0));
        };
        if (own < 0 && suffix.hits == 0)
            return set_ends();
        Hits hits = m_hits[suffix.hits];
        hits.target = own;
        hits.next_checked = hits.checked;
        hits.next_whole_short = hits.whole_short;
        const auto index = static_cast<std::int32_t>(m_hits.size());
        if (hits.target >= 0) {
            const Target& target = m_targets[hits.target];
            if (!target.whole())
                hits.checked = index;
            else if (target.anywhere)
                longest_whole = target.prefix;
            else
                hits.whole_short = index;
        }
        if (hits.checked == 0 && hits.whole_short == 0)
            return set_ends();
        here.hits = index;
        m_hits.push_back(hits);
        set_ends();
    };
    for (std::size_t head = 0; head <= m_edges.size(); ++head) {
        const std::int32_t node = in_order(head);
        const std::uint32_t edges_end = m_nodes[node].edges_begin + m_nodes[node].edge_count;
        for (std::uint32_t e = m_nodes[node].edges_begin; e < edges_end; ++e) {
            const auto [byte, to] = m_edges[e];
            std::int32_t fail = 0;
            if (node != 0) {
                std::int32_t at = failures[node];
                for (;;) {
                    if (const std::int32_t next = child(at, byte); next >= 0) {
                        fail = next;
                        break;
                    }
                    if (at == 0)
                        break;
                    at = failures[at];
                }
            }
            link(to, fail);
        }
    }
    for (Step& step : m_steps)
        for (std::size_t k = 0; k < 2; ++k)
            step.to_ends[k] = m_steps[step.to[k]].ends;
    for (std::size_t byte = 0; byte < m_root.size(); ++byte)
        m_root_steps[byte] = { m_root[byte] * PLACE_SCALE, m_steps[m_root[byte]].ends };
    for (Step& step : m_steps)
        for (std::int32_t& to : step.to)
            to *= PLACE_SCALE;
    for (const Target& target : m_targets) {
        m_longest = std::max<std::size_t>(m_longest, target.length);
        if (target.whole() && !target.anywhere)
            m_longest_short = std::max<std::size_t>(m_longest_short, target.length);
    }
}

// The automata of the matcher's levels, and what reading a text with them needs to know of them,
// worked out once for all texts.
struct Matcher {
    // The levels that have secrets, the first `count` of these: a scan steps those alone.
    std::array<Automaton::Stepper, LEVELS> steppers {};
    std::size_t count = 0;
    // How far around an escape a decoding can find what its source does not: an occurrence
    // that holds the escape's character lies within the longest form of it, and a short one
    // judged by such an occurrence beside it within a little more; what that short one is
    // judged by (the long ones on either side) lies within the longest form again.
    std::size_t margin = 0;
    // The bytes of a text (as they stand, before folding) that a prefix of any level starts with.
    std::bitset<256> starts;
    // The most bytes of a whole short form of any level.
    std::uint32_t longest_short = 0;

    explicit Matcher(const std::array<std::shared_ptr<const Automaton>, LEVELS>& levels)
    {
        std::size_t longest = 0;
        for (const auto& level : levels) {
            if (!level)
                continue;
            const Automaton& automaton = *level;
            steppers[count++] = automaton.stepper();
            longest = std::max(longest, automaton.longest());
            starts |= automaton.starts();
            longest_short = std::max(longest_short, static_cast<std::uint32_t>(automaton.longest_short()));
        }
        margin = 2 * longest + 4 * MAX_SHORT_SECRET_BYTES;
    }
};

// What every reader shares: the matcher's levels, any of them empty.
struct Snapshot {
    std::array<std::shared_ptr<const Automaton>, LEVELS> levels;
    Matcher matcher;
};

bool is_letter_or_digit(UChar32 c)
{
    return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

UChar32 code_point_at(std::string_view bytes, std::size_t at)
{
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - at, 4));
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(start, i, length, c);
    return c;
}

UChar32 code_point_before(std::string_view bytes, std::size_t at)
{
    const std::size_t window = std::min<std::size_t>(at, 4);
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data()) + (at - window);
    auto i = static_cast<std::int32_t>(window);
    UChar32 c = 0;
    U8_PREV(start, 0, i, c);
    return c;
}

// Whether a letter or digit of the text runs into the occurrence from before (after): the
// occurrence's own first (last) character and its neighbour both are one. Underscores,
// punctuation, symbols and spaces join nothing.
bool joined_before(std::string_view bytes, std::size_t begin)
{
    return begin > 0 && is_letter_or_digit(code_point_at(bytes, begin))
        && is_letter_or_digit(code_point_before(bytes, begin));
}

bool joined_after(std::string_view bytes, std::size_t end)
{
    return end < bytes.size() && is_letter_or_digit(code_point_before(bytes, end))
        && is_letter_or_digit(code_point_at(bytes, end));
}

// The readings of a view that the scan goes on to: its next percent-decoding, and for the text
// and its percent-decodings the text's JSON reading.
struct FurtherReadings {
    bool percent = false;
    bool json = false;
};

// Whether the bytes from `at` are an escape that a further reading decodes. An occurrence that
// such an escape follows is judged there, by the character the escape stands for: "pass%77ord"
// is "password". (One that an escape precedes needs no such care: every escape ends in a
// letter or digit here, or in a character that reads the same decoded.)
bool read_further(std::string_view bytes, std::size_t at, FurtherReadings further)
{
    if (at >= bytes.size())
        return false;
    if (further.percent && bytes[at] == '%' && at + 2 < bytes.size() && is_hex(bytes[at + 1])
        && is_hex(bytes[at + 2]))
        return true;
    return further.json && bytes[at] == '\\' && json_escape(bytes, at).has_value();
}

// The hashes of a view's folded bytes from `from` on, computed when a long candidate first
// needs them, and only as far as a candidate in the window can reach.
class PrefixHashes {
public:
    PrefixHashes(std::string_view bytes, std::size_t from, std::size_t to)
        : m_bytes(bytes)
        , m_from(from)
        , m_to(to)
    {
    }

    // Whether the folded bytes [begin, begin + length) hash as the form does.
    bool match(std::size_t begin, std::size_t length, const Form& form)
    {
        if (begin + length > m_to)
            return false;
        if (m_prefix.empty()) {
            m_prefix.reserve(m_to - m_from + 1);
            m_prefix.push_back(0);
            for (const char c : m_bytes.substr(m_from, m_to - m_from))
                m_prefix.push_back(hash_step(m_prefix.back(), static_cast<unsigned char>(fold(c))));
        }
        const std::uint64_t whole = m_prefix[begin + length - m_from];
        const std::uint64_t before = multiplied(m_prefix[begin - m_from], form.shift);
        return reduced(whole + HASH_MODULUS - before) == form.hash;
    }

private:
    std::string_view m_bytes;
    std::size_t m_from = 0, m_to = 0;
    std::vector<std::uint64_t> m_prefix;
};

// Sorted, disjoint ranges.
std::vector<SecretSpan> merged(std::vector<SecretSpan> spans)
{
    std::sort(spans.begin(), spans.end(),
        [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
    std::vector<SecretSpan> out;
    for (const SecretSpan& span : spans) {
        if (!out.empty() && span.begin <= out.back().end)
            out.back().end = std::max(out.back().end, span.end);
        else
            out.push_back(span);
    }
    return out;
}

// The range of the sorted, disjoint ones that holds the byte, or nothing.
const SecretSpan* range_holding(const std::vector<SecretSpan>& ranges, std::size_t at)
{
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
        [](std::size_t i, const SecretSpan& span) { return i < span.begin; });
    return after != ranges.begin() && at < std::prev(after)->end ? &*std::prev(after) : nullptr;
}

// In a table of short occurrences by their ends, the bits for their lengths, and a mark for where
// one starts.
constexpr std::uint32_t SHORT_STARTS_HERE = std::uint32_t { 1 } << 31;
constexpr std::uint32_t SHORT_LENGTHS = SHORT_STARTS_HERE - 1;

// The short occurrences that count, among those found in a window: where a short secret stands
// on its own, beside another short one (a secret written twice over) or against what a long one
// masks. `ends[e - first]` has bit k set for an occurrence [e - k, e), for each e - first in
// `found_at`, and no bit elsewhere; `anywhere` holds the long ones, sorted and
// disjoint. Marks with SHORT_STARTS_HERE where an occurrence starts.
void add_short_ones(const View& view, FurtherReadings further, std::size_t first, std::vector<std::uint32_t>& ends,
    const std::vector<std::size_t>& found_at, const std::vector<SecretSpan>& anywhere, std::vector<SecretSpan>& out)
{
    const std::string_view bytes = view.bytes();
    for (const std::size_t at : found_at)
        for (std::uint32_t bits = ends[at] & SHORT_LENGTHS; bits != 0; bits &= bits - 1)
            ends[at - static_cast<std::size_t>(std::countr_zero(bits))] |= SHORT_STARTS_HERE;
    auto covered = [&](std::size_t at) { return range_holding(anywhere, at) != nullptr; };
    for (const std::size_t at : found_at) {
        const std::size_t end = first + at;
        if (joined_after(bytes, end) && (ends[at] & SHORT_STARTS_HERE) == 0 && !covered(end))
            continue;
        // Unless the secret itself holds what looks like an escape, the further reading judges
        // it: it would not find it as it is.
        const bool escape_follows = read_further(bytes, end, further);
        // Longest first: each shorter one lies inside it.
        for (std::uint32_t bits = ends[at] & SHORT_LENGTHS; bits != 0;) {
            const int length = std::bit_width(bits) - 1;
            bits &= ~(std::uint32_t { 1 } << length);
            const std::size_t begin = end - static_cast<std::size_t>(length);
            const SecretSpan* around = range_holding(anywhere, begin);
            if (around && around->end >= end)
                break;
            if (escape_follows
                && bytes.substr(begin, end - begin).find_first_of("%\\") == std::string_view::npos)
                break;
            if (!joined_before(bytes, begin) || (ends[begin - first] & SHORT_LENGTHS) != 0
                || (begin > 0 && covered(begin - 1))) {
                out.push_back({ begin, end });
                break;
            }
        }
    }
}

thread_local std::vector<std::uint32_t> t_short_ends;

// What a window's scan gathers beyond the states of its levels, and the rarer work of judging
// what ends at a byte: kept apart from the loop that steps the levels, so that the loop's own
// few values stay in registers.
class WindowScan {
public:
    WindowScan(const Matcher& matcher, const View& view, SecretSpan window)
        : m_matcher(matcher)
        , m_bytes(view.bytes())
        , m_window(window)
        , m_hashes(m_bytes, window.begin, std::min(m_bytes.size(), window.end + matcher.margin))
    {
    }

    // The ones masked anywhere found so far, all but the latest run of overlapping ones, which
    // the loop keeps and merges as they come (a periodic secret in a long run of its letter
    // then costs no memory).
    std::vector<SecretSpan> anywhere;
    // By the end of each short occurrence, a bit for its length.
    // A thread's one, all zero between windows (which are read one at a time), so that a long
    // window costs neither fresh pages nor clearing; with where in it short ones end.
    std::vector<std::uint32_t>& short_ends = t_short_ends;
    std::vector<std::size_t> short_ends_at;

    ~WindowScan()
    {
        // The marks first, where they may lie beside no end, then the ends.
        for (const std::size_t at : short_ends_at)
            for (std::uint32_t bits = short_ends[at] & SHORT_LENGTHS; bits != 0; bits &= bits - 1)
                short_ends[at - static_cast<std::size_t>(std::countr_zero(bits))] &= SHORT_LENGTHS;
        for (const std::size_t at : short_ends_at)
            short_ends[at] = 0;
        // A megabyte at most stays with the thread.
        constexpr std::size_t MOST_KEPT = (1 << 20) / sizeof(std::uint32_t);
        if (short_ends.capacity() > MOST_KEPT)
            std::vector<std::uint32_t>().swap(short_ends);
    }

    static void add_anywhere(SecretSpan found, SecretSpan& run, std::vector<SecretSpan>& anywhere)
    {
        if (found.begin >= run.begin && found.begin <= run.end) {
            run.end = std::max(run.end, found.end);
            return;
        }
        if (run.end != 0)
            anywhere.push_back(run);
        run = found;
    }

    // Where the loop is, handed over only for others_at: the levels' nodes and what ends there,
    // and the latest run of ones masked anywhere, which others_at may add to.
    std::array<std::int32_t, LEVELS> nodes {};
    std::array<std::uint32_t, LEVELS> ends {};
    SecretSpan run {};

    // The hash-checked prefixes and whole short forms that end where the levels' nodes were
    // reached, at `end`.
    template <std::size_t COUNT> [[gnu::noinline]] void others_at(Automaton::Shorts shorts, std::size_t end)
    {
        for (std::size_t level = 0; level < COUNT; ++level)
            if ((ends[level] & (Automaton::HAS_CHECKED | Automaton::HAS_SHORT)) != 0)
                m_matcher.steppers[level].automaton().others_at(
                    nodes[level], shorts, [&](const Automaton::Target& target) { return add_other(end, target); });
    }

    // The hash-checked prefixes that end at every byte of [from, to): a run of the byte `c` that
    // leaves every level where it was, at a node of nothing but c (the node's string and its
    // suffixes', those prefixes among them, are runs of c). What goes on from such a prefix in
    // something other than c can start at one place of the run at most, where that byte comes
    // right after the run; one that goes on in c to its end occurs all along the run where it
    // fits, as one stretch from its first place to its last. So a run costs a few checks, not
    // one per byte.
    template <std::size_t COUNT> [[gnu::noinline]] void checked_in_run(char c, std::size_t from, std::size_t to)
    {
        // Where the run ends in the view, which may read on beyond the window; no further than
        // any occurrence can reach.
        const std::size_t reach = std::min(m_bytes.size(), to + m_matcher.margin);
        std::size_t run_end = to;
        while (run_end < reach && fold(m_bytes[run_end]) == c)
            ++run_end;
        for (std::size_t level = 0; level < COUNT; ++level) {
            if ((ends[level] & Automaton::HAS_CHECKED) == 0)
                continue;
            m_matcher.steppers[level].automaton().others_at(
                nodes[level], Automaton::Shorts::Skip, [&](const Automaton::Target& target) {
                    // The place its prefix ends at (one past it), if it is in the run.
                    auto check_at = [&](std::size_t end_of_prefix) {
                        if (end_of_prefix > from && end_of_prefix <= to)
                            add_other(end_of_prefix, target);
                    };
                    if (target.after_prefix != c) {
                        if (run_end == to)
                            check_at(to);
                    } else if (target.probed != c) {
                        check_at(run_end + target.prefix - target.probe);
                    } else if (run_end + target.prefix >= target.length) {
                        const std::size_t last = std::min(to, run_end + target.prefix - target.length);
                        if (last <= from)
                            return true;
                        if (!target.anywhere) {
                            for (std::size_t at = from + 1; at <= last; ++at)
                                add_other(at, target);
                            return true;
                        }
                        // Nothing but c, wherever it fits in the run: one stretch.
                        add_anywhere({ from + 1 - target.prefix, last - target.prefix + target.length }, run, anywhere);
                    }
                    return true;
                });
        }
    }

private:
    // Answers whether a shorter whole short form ending at the same byte could add anything.
    bool add_found(std::size_t begin, std::size_t end, const Automaton::Target& target)
    {
        if (target.anywhere) {
            add_anywhere({ begin, end }, run, anywhere);
            return true;
        }
        // One inside what a long one masks adds nothing, neither to what is masked nor to what
        // stands beside a short one, and neither do the shorter ones that end with it.
        if (begin >= run.begin && end <= run.end)
            return false;
        if (short_ends_at.empty())
            short_ends.resize(
                std::max(short_ends.size(), m_window.end - m_window.begin + MAX_SHORT_SECRET_BYTES + 1));
        std::uint32_t& lengths = short_ends[end - m_window.begin];
        if (lengths == 0)
            short_ends_at.push_back(end - m_window.begin);
        lengths |= std::uint32_t { 1 } << target.length;
        return true;
    }

    bool add_other(std::size_t end_of_prefix, const Automaton::Target& target)
    {
        const std::size_t begin = end_of_prefix - target.prefix;
        const std::size_t end = begin + target.length;
        // A few bytes first: a chain of prefixes that a run reaches costs a hash only where
        // those are right.
        if (!target.whole()
            && (end > m_bytes.size() || fold(m_bytes[end_of_prefix]) != target.after_prefix
                || fold(m_bytes[begin + target.probe]) != target.probed || fold(m_bytes[end - 1]) != target.last
                || !m_hashes.match(begin, target.length, *target.form)))
            return true;
        return add_found(begin, end, target);
    }

    const Matcher& m_matcher;
    std::string_view m_bytes;
    SecretSpan m_window;
    PrefixHashes m_hashes;
};

// Adds the occurrences in one window of a view, as ranges of the text. The window is read from
// its first byte on, so what starts before it is left to the scan of another view; what it
// finds is judged by the whole view around it.
template <std::size_t COUNT>
void scan_window_of(const Matcher& matcher, const View& view, SecretSpan window, FurtherReadings further,
    std::vector<SecretSpan>& out)
{
    const std::string_view bytes = view.bytes();
    WindowScan scan(matcher, view, window);
    // The levels side by side: each one's steps wait on its last, not on the others'. The long
    // whole forms first, which may leave the short ones nothing to add; of those that end at a
    // byte, the longest of any level holds the others.
    // Plain values, never taken the address of: they stay in registers.
    std::array<Automaton::Stepper, COUNT> steppers;
    for (std::size_t level = 0; level < COUNT; ++level)
        steppers[level] = matcher.steppers[level];
    // Each level's node, as its place (see PLACE_SCALE).
    std::array<std::int32_t, COUNT> nodes {};
    const std::uint32_t longest_short = matcher.longest_short;
    const char* const data = bytes.data();
    SecretSpan run {};
    static constexpr auto FOLDED = [] {
        std::array<unsigned char, 256> table {};
        for (std::size_t c = 0; c < table.size(); ++c)
            table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return table;
    }();
    std::size_t i = window.begin;
    while (i < window.end) {
        // The common bytes, in a loop that calls nothing, so that its values stay in registers:
        // every level steps along a transition at hand, and nothing ends but whole forms masked
        // anywhere that join the latest run of them. It stops short of any other byte, which
        // the step after it reads.
        for (; i < window.end; ++i) {
            // Where every level is at its root, what starts no prefix leaves them there.
            std::int32_t anywhere_but_root = 0;
            for (std::size_t level = 0; level < COUNT; ++level)
                anywhere_but_root |= nodes[level];
            if (anywhere_but_root == 0) {
                while (i < window.end && !matcher.starts[static_cast<unsigned char>(data[i])])
                    ++i;
                if (i == window.end)
                    break;
            }
            const unsigned char byte = FOLDED[static_cast<unsigned char>(data[i])];
            std::array<Automaton::Stepper::Stepped, COUNT> stepped;
            bool at_hand = true, moved = false;
            std::uint32_t longest = 0, others = 0;
#pragma GCC unroll LEVELS
            for (std::size_t level = 0; level < COUNT; ++level) {
                stepped[level] = steppers[level].step_at_hand(nodes[level], byte);
                at_hand &= stepped[level].place >= 0;
                moved |= stepped[level].place != nodes[level];
                longest = std::max(longest, stepped[level].ends & Automaton::LONGEST_WHOLE_MASK);
                others |= stepped[level].ends;
            }
            if (!at_hand)
                break;
            // What a long one masks holds every short one that ends with it. Hash-checked
            // prefixes that a run of the byte keeps ending are checked for the run at once.
            const bool shorts_to_find = (others & Automaton::HAS_SHORT) != 0 && longest < longest_short;
            const bool checked = (others & Automaton::HAS_CHECKED) != 0;
            if (shorts_to_find || (checked && moved))
                break;
            const std::size_t begin = i + 1 - longest;
            // One that starts inside the run or where it ends joins it.
            if (longest != 0 && (begin < run.begin || begin > run.end))
                break;
            for (std::size_t level = 0; level < COUNT; ++level)
                nodes[level] = stepped[level].place;
            if (longest != 0)
                run.end = std::max(run.end, i + 1);
            // Where the byte left every level where it was, the same byte again does too, and
            // each time ends what ended here: a run of it (a periodic secret's letter) is
            // passed at once, the longest whole form's occurrences overlapping all along.
            if (!moved) {
                std::size_t next = i + 1;
                while (next < window.end && FOLDED[static_cast<unsigned char>(data[next])] == byte)
                    ++next;
                if (longest != 0)
                    run.end = std::max(run.end, next);
                if (checked) {
                    for (std::size_t level = 0; level < COUNT; ++level) {
                        scan.nodes[level] = nodes[level] / Automaton::PLACE_SCALE;
                        scan.ends[level] = stepped[level].ends;
                    }
                    scan.run = run;
                    scan.checked_in_run<COUNT>(static_cast<char>(byte), i, next);
                    run = scan.run;
                }
                i = next - 1;
            }
        }
        if (i >= window.end)
            break;
        // Any other byte.
        const unsigned char byte = FOLDED[static_cast<unsigned char>(data[i])];
        std::array<std::uint32_t, COUNT> ends {};
        std::uint32_t longest = 0, others = 0;
#pragma GCC unroll LEVELS
        for (std::size_t level = 0; level < COUNT; ++level) {
            const auto stepped = steppers[level].step(nodes[level], byte);
            nodes[level] = stepped.place;
            ends[level] = stepped.ends;
            longest = std::max(longest, ends[level] & Automaton::LONGEST_WHOLE_MASK);
            others |= ends[level];
        }
        if (longest != 0) {
            // One that overlaps or touches the run joins it; one that starts beyond it begins a
            // run of its own.
            const std::size_t begin = i + 1 - longest;
            if (begin <= run.end) {
                run.begin = std::min(run.begin, begin);
                run.end = std::max(run.end, i + 1);
            } else {
                if (run.end != 0)
                    scan.anywhere.push_back(run);
                run = { begin, i + 1 };
            }
        }
        const auto shorts = longest >= longest_short ? Automaton::Shorts::Skip : Automaton::Shorts::Find;
        if ((others & (shorts == Automaton::Shorts::Find ? Automaton::HAS_CHECKED | Automaton::HAS_SHORT
                                                           : Automaton::HAS_CHECKED))
            != 0) {
            for (std::size_t level = 0; level < COUNT; ++level) {
                scan.nodes[level] = nodes[level] / Automaton::PLACE_SCALE;
                scan.ends[level] = ends[level];
            }
            scan.run = run;
            scan.others_at<COUNT>(shorts, i + 1);
            run = scan.run;
        }
        ++i;
    }
    std::vector<SecretSpan> anywhere = std::move(scan.anywhere);
    if (run.end != 0)
        anywhere.push_back(run);
    anywhere = merged(std::move(anywhere));
    std::vector<SecretSpan> short_ones;
    if (!scan.short_ends_at.empty())
        add_short_ones(view, further, window.begin, scan.short_ends, scan.short_ends_at, anywhere, short_ones);
    for (const auto* spans : { &anywhere, &short_ones })
        for (const SecretSpan& span : *spans)
            out.push_back({ view.origin(span.begin), view.origin_end(span.end) });
}

// The levels that have secrets, and no others, stepped side by side.
void scan_window(const Matcher& matcher, const View& view, SecretSpan window, FurtherReadings further,
    std::vector<SecretSpan>& out)
{
    static_assert(LEVELS == 3);
    switch (matcher.count) {
    case 1:
        return scan_window_of<1>(matcher, view, window, further, out);
    case 2:
        return scan_window_of<2>(matcher, view, window, further, out);
    case 3:
        return scan_window_of<3>(matcher, view, window, further, out);
    default:
        return;
    }
}

// A decoding of a view differs from it only around its escapes: what it finds elsewhere the
// view has found already, so only the windows around them are read.
// (Read whole, for a test, it finds the same.)
enum class Reading { AroundEscapes, Whole };

void scan_decoding(const Matcher& matcher, const Decoded& decoded, FurtherReadings further, Reading reading,
    std::vector<SecretSpan>& out)
{
    if (reading == Reading::Whole) {
        scan_window(matcher, decoded.view, { 0, decoded.view.bytes().size() }, further, out);
        return;
    }
    for (const SecretSpan& window : decoded.windows)
        scan_window(matcher, decoded.view, window, further, out);
}

// The view's percent-decodings. Where the text has a JSON reading, an occurrence that a JSON
// escape follows is judged there, in every decoding alike.
void scan_percent_decodings(const Matcher& matcher, const View& view, bool json_follows, Reading reading,
    std::vector<SecretSpan>& out)
{
    int depth = 1;
    for (std::optional<Decoded> level = percent_decoded(view, matcher.margin); level; ++depth) {
        scan_decoding(matcher, *level, { .percent = depth < MAX_DECODINGS, .json = json_follows }, reading, out);
        if (depth == MAX_DECODINGS)
            break;
        level = percent_decoded(level->view, matcher.margin);
    }
}

std::vector<SecretSpan> occurrences(
    const Snapshot& snapshot, std::string_view text, Reading reading = Reading::AroundEscapes)
{
    const Matcher& matcher = snapshot.matcher;
    std::vector<SecretSpan> spans;
    const View raw(text);
    const auto unescaped = json_unescaped(raw, matcher.margin);
    scan_window(matcher, raw, { 0, text.size() }, { .percent = true, .json = true }, spans);
    scan_percent_decodings(matcher, raw, unescaped.has_value(), reading, spans);
    if (unescaped) {
        scan_decoding(matcher, *unescaped, { .percent = true }, reading, spans);
        scan_percent_decodings(matcher, unescaped->view, false, reading, spans);
    }
    return merged(std::move(spans));
}

// After the quiet while that follows the secret last added at `added`, the levels are folded
// into the base (on a thread of their own: a reader never builds), so that a text then costs a
// step per byte for one automaton, not for each level.
void fold_when_quiet(std::chrono::steady_clock::time_point added);
// The same, soon, after the small level spilled into the middle one (see FOLD_AFTER_SPILL).
void fold_soon();

// Everything known, and what the matcher's levels were built from.
struct KnownSet {
    struct Entry {
        std::shared_ptr<const Secret> secret;
        // The owners that hold it.
        std::size_t holders = 0;
        bool seen = false;
        std::list<std::string_view>::iterator seen_at;
        std::size_t level = 0;
        // In the order the entries were made: a fold built from the ones made before it leaves
        // the later ones in their levels.
        std::uint64_t order = 0;
    };
    // Keyed by the secret's own key, which lives as long as the entry.
    std::unordered_map<std::string_view, Entry> entries;
    // The seen ones, least recently seen first.
    std::list<std::string_view> seen;
    // What each owner holds, sorted.
    std::map<std::string, std::vector<std::string_view>, std::less<>> owners;
    std::array<std::vector<std::shared_ptr<const Secret>>, LEVELS> built;
    std::array<std::shared_ptr<const Automaton>, LEVELS> levels;
    // Secrets forgotten since the base was built that it still matches, and when it was.
    std::size_t gone_from_base = 0;
    std::chrono::steady_clock::time_point base_built;
    // When the last secret was added to the matcher.
    std::chrono::steady_clock::time_point last_added;
    bool changed = false;
    // The next entry's order, and a count of the bases installed: a fold built beside the set
    // is installed only on the base it was built to replace.
    std::uint64_t next_order = 0;
    std::uint64_t generation = 0;

    bool folded() const
    {
        return std::all_of(levels.begin(), levels.end() - 1, [](const auto& level) { return !level; });
    }

    bool known(const std::shared_ptr<const Secret>& secret) const
    {
        const auto found = entries.find(secret->key());
        return found != entries.end() && found->second.secret == secret;
    }

    void rebuild(std::size_t level)
    {
        std::erase_if(built[level], [&](const auto& secret) { return !known(secret); });
        levels[level] = built[level].empty() ? nullptr : std::make_shared<const Automaton>(built[level]);
        changed = true;
    }

    void rebuild_all()
    {
        for (auto& secrets : built)
            secrets.clear();
        for (auto& [key, entry] : entries) {
            entry.level = LEVELS - 1;
            built.back().push_back(entry.secret);
        }
        gone_from_base = 0;
        base_built = std::chrono::steady_clock::now();
        ++generation;
        for (std::size_t level = 0; level < LEVELS; ++level)
            rebuild(level);
    }

    // Installs a base built from every entry made before `order` (`all`, as they were when it was
    // taken at `at`): those leave the smaller levels, the later ones stay there; the ones among
    // `all` forgotten since are still matched by the base, counted as gone from it.
    void install_base(std::vector<std::shared_ptr<const Secret>> all, std::shared_ptr<const Automaton> base,
        std::uint64_t order, std::chrono::steady_clock::time_point at)
    {
        for (std::size_t level = 0; level + 1 < LEVELS; ++level) {
            const auto erased = std::erase_if(built[level], [&](const auto& secret) {
                const auto found = entries.find(secret->key());
                return found == entries.end() || found->second.secret != secret || found->second.order < order;
            });
            if (erased != 0)
                rebuild(level);
        }
        gone_from_base = 0;
        for (const auto& secret : all) {
            const auto found = entries.find(secret->key());
            if (found == entries.end() || found->second.secret != secret)
                ++gone_from_base;
            else
                found->second.level = LEVELS - 1;
        }
        built.back() = std::move(all);
        levels.back() = std::move(base);
        base_built = at;
        ++generation;
        changed = true;
    }

    void add_to_matcher(Entry& entry)
    {
        // Every level costs each text a step per byte: after a quiet while the levels fold into
        // the base again, at a cost bounded by the while.
        const auto now = std::chrono::steady_clock::now();
        last_added = now;
        if (now - base_built >= QUIET_BEFORE_FOLDING) {
            rebuild_all();
            return;
        }
        fold_when_quiet(now);
        built[0].push_back(entry.secret);
        entry.level = 0;
        if (built[0].size() <= RECENT_CAPACITY) {
            rebuild(0);
            return;
        }
        for (const auto& secret : built[0]) {
            if (known(secret)) {
                entries.find(secret->key())->second.level = 1;
                built[1].push_back(secret);
            }
        }
        built[0].clear();
        rebuild(0);
        if (built[1].size() > MIDDLE_CAPACITY) {
            rebuild_all();
        } else {
            rebuild(1);
            fold_soon();
        }
    }

    Entry& entry_for(const std::string& key)
    {
        if (const auto found = entries.find(key); found != entries.end())
            return found->second;
        auto secret = make_secret(key);
        const std::string_view stable = secret->key();
        Entry& entry
            = entries.emplace(stable, Entry { .secret = std::move(secret), .order = next_order++ }).first->second;
        add_to_matcher(entry);
        return entry;
    }

    // Forgets the entry when nothing keeps it any more. The base goes on matching it until it is
    // rebuilt, which happens once enough are gone to be worth it: the memory stays bounded.
    void drop_if_unkept(std::string_view key)
    {
        const auto found = entries.find(key);
        if (found == entries.end() || found->second.holders > 0 || found->second.seen)
            return;
        const bool in_base = found->second.level == LEVELS - 1;
        entries.erase(found);
        if (in_base && ++gone_from_base > std::max(MIDDLE_CAPACITY, built.back().size() / 4))
            rebuild_all();
    }

    // Seen now: last among the seen ones.
    void mark_seen(Entry& entry)
    {
        if (entry.seen) {
            seen.splice(seen.end(), seen, entry.seen_at);
            return;
        }
        seen.push_back(entry.secret->key());
        entry.seen_at = std::prev(seen.end());
        entry.seen = true;
    }

    void trim_seen()
    {
        while (seen.size() > MAX_SEEN_SECRETS) {
            const std::string_view key = seen.front();
            seen.pop_front();
            entries.find(key)->second.seen = false;
            drop_if_unkept(key);
        }
    }

    // Replaces what the owner holds with the keys (sorted, each once).
    void hold(const std::string& owner, const std::vector<std::string>& keys)
    {
        auto held = owners.find(owner);
        if (held != owners.end()
            && std::equal(held->second.begin(), held->second.end(), keys.begin(), keys.end()))
            return;
        std::vector<std::string_view> now;
        for (const auto& key : keys) {
            Entry& entry = entry_for(key);
            ++entry.holders;
            now.push_back(entry.secret->key());
        }
        if (held != owners.end()) {
            const std::vector<std::string_view> before = std::move(held->second);
            for (const std::string_view key : before) {
                auto& entry = entries.find(key)->second;
                --entry.holders;
                // The view may point into the entry that goes: take a copy first.
                drop_if_unkept(std::string(key));
            }
        }
        if (now.empty()) {
            if (held != owners.end())
                owners.erase(held);
        } else {
            owners.insert_or_assign(owner, std::move(now));
        }
    }
};

// Never destroyed: threads that log while the process ends may still reach them.
util::Guarded<KnownSet>& s_known = *new util::Guarded<KnownSet>();
std::atomic<std::shared_ptr<const Snapshot>>& s_snapshot = *new std::atomic<std::shared_ptr<const Snapshot>>();

// Under the set's lock, so that snapshots are published in the order of the changes.
void publish_if_changed(KnownSet& known)
{
    if (!known.changed)
        return;
    known.changed = false;
    if (std::all_of(known.levels.begin(), known.levels.end(), [](const auto& level) { return !level; }))
        s_snapshot.store(nullptr);
    else
        s_snapshot.store(std::make_shared<const Snapshot>(Snapshot { known.levels, Matcher(known.levels) }));
}

// Folds the levels once nothing has been added for QUIET_BEFORE_FOLDING, on a thread of its
// own, started with the first secret added after a fold is due. It reaches the set, which
// lives as long as the process; its destructor, at exit, stops the thread and joins it.
class Folder {
public:
    // Under the set's lock; the folder's own is taken after it, never before.
    void added(std::chrono::steady_clock::time_point at)
    {
        std::lock_guard lock(m_mutex);
        m_due = at + QUIET_BEFORE_FOLDING;
        // A folder already waiting reads the later time when its wait ends: woken for each
        // addition, it would cost each a switch of threads.
        if (std::exchange(m_pending, true) && m_thread.joinable())
            return;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
            } catch (const std::system_error&) {
                // No thread to be had: the levels fold with a later addition instead.
                return;
            }
        }
        m_wake.notify_one();
    }

    // Under the set's lock, after added().
    void spilled()
    {
        std::lock_guard lock(m_mutex);
        if (!m_soon) {
            m_soon = true;
            m_soon_due = std::chrono::steady_clock::now() + FOLD_AFTER_SPILL;
        }
        m_pending = true;
        m_wake.notify_one();
    }

private:
    // When the next fold is due: after the quiet while, or sooner after a spill.
    std::chrono::steady_clock::time_point due() const { return m_soon ? std::min(m_due, m_soon_due) : m_due; }

    // Builds the base from everything known outside the set's lock, so that neither readers nor
    // those who tell a secret wait for it, and installs it unless the base was rebuilt meanwhile.
    // A quiet fold is given up when a secret came within the while.
    static void fold(bool soon)
    {
        std::vector<std::shared_ptr<const Secret>> all;
        std::uint64_t generation = 0, order = 0;
        const auto at = std::chrono::steady_clock::now();
        const bool due = s_known.with_lock([&](KnownSet& known) {
            if (known.folded() || (!soon && at - known.last_added < QUIET_BEFORE_FOLDING))
                return false;
            all.reserve(known.entries.size());
            for (const auto& [key, entry] : known.entries)
                all.push_back(entry.secret);
            generation = known.generation;
            order = known.next_order;
            return true;
        });
        if (!due)
            return;
        auto base = all.empty() ? nullptr : std::make_shared<const Automaton>(all);
        s_known.with_lock([&](KnownSet& known) {
            if (known.generation != generation)
                return;
            known.install_base(std::move(all), std::move(base), order, at);
            publish_if_changed(known);
        });
    }

    void run(std::stop_token stop)
    {
        util::set_current_thread_name("secret-fold");
        try {
            std::unique_lock lock(m_mutex);
            while (m_wake.wait(lock, stop, [this] { return m_pending; })) {
                // Until the latest addition has been quiet for the while (a later one moves the
                // time on) or a spill's fold is due, or the stop. A spill wakes the wait.
                while (std::chrono::steady_clock::now() < due()) {
                    const auto until = due();
                    m_wake.wait_until(lock, stop, until, [this, until] { return due() < until; });
                    if (stop.stop_requested())
                        return;
                }
                m_pending = false;
                const bool soon = std::exchange(m_soon, false);
                lock.unlock();
                fold(soon);
                lock.lock();
            }
        } catch (...) {
            // Out of memory for a fold: the levels stay as they are and fold with a later
            // addition after a quiet while, as they do without this thread.
        }
    }

    // Inside m_mutex.
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::chrono::steady_clock::time_point m_due;
    std::chrono::steady_clock::time_point m_soon_due;
    bool m_pending = false;
    bool m_soon = false;
    // Last, so that it is stopped and joined before the rest goes.
    std::jthread m_thread;
};

Folder& folder()
{
    static Folder folder;
    return folder;
}

void fold_when_quiet(std::chrono::steady_clock::time_point added)
{
    folder().added(added);
}

void fold_soon()
{
    folder().spilled();
}

bool is_beneath(std::string_view owner, std::string_view parent)
{
    return owner.starts_with(parent) && (owner.size() == parent.size() || owner[parent.size()] == '/');
}

} // namespace

void remember_secret(std::string_view value)
{
    const auto key = secret_key(value);
    if (!key)
        return;
    s_known.with_lock([&](KnownSet& known) {
        known.mark_seen(known.entry_for(*key));
        known.trim_seen();
        publish_if_changed(known);
    });
}

void hold_secrets(std::string_view owner, const std::vector<std::string>& values)
{
    std::vector<std::string> keys;
    for (const auto& value : values)
        if (auto key = secret_key(value))
            keys.push_back(std::move(*key));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const std::string name(owner);
    s_known.with_lock([&](KnownSet& known) {
        known.hold(name, keys);
        publish_if_changed(known);
    });
}

void release_secrets(std::string_view owner, ReleaseKeeps keeps)
{
    s_known.with_lock([&](KnownSet& known) {
        std::vector<std::string> beneath;
        for (auto at = known.owners.lower_bound(owner);
             at != known.owners.end() && at->first.starts_with(owner); ++at) {
            if (!is_beneath(at->first, owner))
                continue;
            beneath.push_back(at->first);
            if (keeps == ReleaseKeeps::AsSeen)
                for (const std::string_view key : at->second)
                    known.mark_seen(known.entries.find(key)->second);
        }
        for (const auto& name : beneath)
            known.hold(name, {});
        // The values let go count among the seen ones again, the oldest going first.
        known.trim_seen();
        publish_if_changed(known);
    });
}

std::vector<SecretSpan> find_known_secrets(std::string_view text)
{
    const std::shared_ptr<const Snapshot> snapshot = s_snapshot.load();
    if (!snapshot || text.empty())
        return {};
    return occurrences(*snapshot, text);
}

std::vector<SecretSpan> find_known_secrets_reading_whole_for_testing(std::string_view text)
{
    const std::shared_ptr<const Snapshot> snapshot = s_snapshot.load();
    if (!snapshot || text.empty())
        return {};
    return occurrences(*snapshot, text, Reading::Whole);
}

std::optional<std::string> mask_known_secrets(std::string_view text)
{
    const std::vector<SecretSpan> spans = find_known_secrets(text);
    if (spans.empty())
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const SecretSpan& span : spans) {
        out.append(text.substr(copied, span.begin - copied));
        out.append(MASK);
        copied = span.end;
    }
    out.append(text.substr(copied));
    return out;
}

bool names_part_of_known_secret(std::string_view name)
{
    if (code_points(name) < MIN_KNOWN_SECRET_CHARS)
        return false;
    const std::shared_ptr<const Snapshot> snapshot = s_snapshot.load();
    if (!snapshot)
        return false;
    const std::string folded = util::lower_ascii(name);
    auto named = [&](const std::shared_ptr<const Secret>& entry) {
        const std::string_view secret = entry->key();
        if (secret.find(folded) != std::string_view::npos)
            return true;
        // The name starts behind a "/" of the secret and runs on with the rest of the address.
        for (std::size_t slash = secret.find('/'); slash != std::string_view::npos;
             slash = secret.find('/', slash + 1)) {
            const std::string_view tail = secret.substr(slash + 1);
            if (code_points(tail) >= MIN_KNOWN_SECRET_CHARS && std::string_view(folded).starts_with(tail))
                return true;
        }
        return false;
    };
    return std::any_of(snapshot->levels.begin(), snapshot->levels.end(), [&](const auto& level) {
        return level && std::any_of(level->secrets().begin(), level->secrets().end(), named);
    });
}

void forget_known_secrets_for_testing()
{
    s_known.with_lock([](KnownSet& known) {
        // A fold built before goes unused.
        const std::uint64_t generation = known.generation + 1;
        known = KnownSet {};
        known.generation = generation;
        known.changed = true;
        publish_if_changed(known);
    });
}

} // namespace vexa::diagnostics
