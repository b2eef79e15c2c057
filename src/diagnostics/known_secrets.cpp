#include "diagnostics/known_secrets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <unordered_map>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/ascii_case.h"
#include "util/guarded.h"
#include "util/percent_decode.h"

namespace vexa::diagnostics {
namespace {

constexpr std::string_view MASK = "***";

// An address longer than this is no address a player or a service is given.
constexpr std::size_t MAX_ADDRESS_BYTES = 64 * 1024;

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

std::shared_ptr<const Secret> make_secret(std::string_view key)
{
    auto secret = std::make_shared<Secret>();
    secret->anywhere = code_points(key) >= ANYWHERE_SECRET_CHARS;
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

// A text the matcher reads: the text itself or a decoding of it, with the place in the text
// that each byte came from. Read folded to ASCII lower case: a decoding is stored folded, the
// text itself is folded as it is read, which spares every text a copy.
class View {
public:
    explicit View(std::string_view text)
        : m_text(text)
    {
    }
    View(std::string bytes, std::vector<std::size_t> from)
        : m_decoded(std::move(bytes))
        , m_from(std::move(from))
    {
    }

    std::string_view bytes() const { return m_from.empty() ? m_text : std::string_view(m_decoded); }

    // Where byte i came from; i may be the view's end, which is the text's.
    std::size_t origin(std::size_t i) const { return m_from.empty() ? i : m_from[i]; }

    // The end in the text of the view's bytes [.., end): a character decoded from an escape
    // covers all of it.
    std::size_t origin_end(std::size_t end) const
    {
        if (m_from.empty() || end == 0)
            return end;
        std::size_t next = end;
        while (next < m_decoded.size() && m_from[next] == m_from[end - 1])
            ++next;
        return m_from[next];
    }

    // The hash of the folded bytes [begin, begin + length), with the form's shift for that
    // length.
    std::uint64_t hash(std::size_t begin, std::size_t length, std::uint64_t shift) const
    {
        // Computed once for the whole view, and only when a long candidate needs it.
        if (m_prefix_hashes.empty()) {
            const std::string_view all = bytes();
            m_prefix_hashes.reserve(all.size() + 1);
            m_prefix_hashes.push_back(0);
            for (const char c : all)
                m_prefix_hashes.push_back(
                    hash_step(m_prefix_hashes.back(), static_cast<unsigned char>(fold(c))));
        }
        const std::uint64_t whole = m_prefix_hashes[begin + length];
        const std::uint64_t before = multiplied(m_prefix_hashes[begin], shift);
        return reduced(whole + HASH_MODULUS - before);
    }

private:
    // The text itself, or (with `m_from`) a decoding of it.
    std::string_view m_text;
    std::string m_decoded;
    // Empty for the text itself; else one place per byte and the text's end.
    std::vector<std::size_t> m_from;
    mutable std::vector<std::uint64_t> m_prefix_hashes;
};

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The view with each escape that `read` finds at a `lead` byte replaced by what it stands for;
// nothing when there is none. read(bytes, at, out) appends the escape's character, folded, and
// answers the escape's length, or 0 when none starts there.
template <typename Read> std::optional<View> decoded(const View& view, char lead, Read&& read)
{
    const std::string_view bytes = view.bytes();
    if (bytes.find(lead) == std::string_view::npos)
        return std::nullopt;
    std::string out;
    std::vector<std::size_t> from;
    out.reserve(bytes.size());
    from.reserve(bytes.size() + 1);
    bool changed = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t before = out.size();
        const std::size_t length = bytes[i] == lead ? read(bytes, i, out) : 0;
        if (length == 0) {
            out.push_back(fold(bytes[i]));
            from.push_back(view.origin(i));
            ++i;
            continue;
        }
        from.insert(from.end(), out.size() - before, view.origin(i));
        i += length;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    from.push_back(view.origin(bytes.size()));
    return View(std::move(out), std::move(from));
}

// The view percent-decoded once more.
std::optional<View> percent_decoded(const View& view)
{
    return decoded(view, '%', [](std::string_view bytes, std::size_t at, std::string& out) -> std::size_t {
        if (at + 2 >= bytes.size() || !is_hex(bytes[at + 1]) || !is_hex(bytes[at + 2]))
            return 0;
        out.push_back(fold(static_cast<char>(hex_value(bytes[at + 1]) * 16 + hex_value(bytes[at + 2]))));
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
std::optional<View> json_unescaped(const View& view)
{
    return decoded(view, '\\', [](std::string_view bytes, std::size_t at, std::string& out) -> std::size_t {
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
class Automaton {
public:
    struct Target {
        const Form* form = nullptr;
        std::uint32_t prefix = 0;
        bool anywhere = false;
    };

    explicit Automaton(std::vector<std::shared_ptr<const Secret>> secrets);

    const std::vector<std::shared_ptr<const Secret>>& secrets() const { return m_secrets; }

    std::int32_t step(std::int32_t node, unsigned char byte) const
    {
        for (;;) {
            if (const std::int32_t to = child(node, byte); to >= 0)
                return to;
            if (node == 0)
                return 0;
            node = m_nodes[node].fail;
        }
    }

    // Calls found(target) for every prefix that ends at the node.
    template <typename Found> void targets_at(std::int32_t node, Found&& found) const
    {
        for (std::int32_t at = m_nodes[node].target >= 0 ? node : m_nodes[node].output; at > 0;
             at = m_nodes[at].output)
            found(m_targets[m_nodes[at].target]);
    }

private:
    struct Node {
        std::uint32_t edges_begin = 0, edges_end = 0;
        std::int32_t fail = 0;
        // The prefix that ends here (-1 for none), and the nearest suffix of this node where
        // another ends (0 for none).
        std::int32_t target = -1;
        std::int32_t output = 0;
    };
    struct Edge {
        unsigned char byte = 0;
        std::int32_t to = 0;
    };

    std::int32_t child(std::int32_t node, unsigned char byte) const
    {
        if (node == 0)
            return m_root[byte];
        const auto begin = m_edges.begin() + m_nodes[node].edges_begin;
        const auto end = m_edges.begin() + m_nodes[node].edges_end;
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
    std::vector<Node> m_nodes;
    // Each node's edges, sorted by byte; the root's also as a table.
    std::vector<Edge> m_edges;
    std::array<std::int32_t, 256> m_root {};
    std::vector<Target> m_targets;
};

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
            forms.push_back({ &form, 0, secret->anywhere });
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
        forms[i].prefix = static_cast<std::uint32_t>(std::min(forms[i].form->folded.size(), needed));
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
    // suffixes are done before it.
    m_nodes.resize(built.size());
    std::vector<std::int32_t> queue = { 0 };
    queue.reserve(built.size());
    m_edges.reserve(built.size());
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::int32_t node = queue[head];
        m_nodes[node].edges_begin = static_cast<std::uint32_t>(m_edges.size());
        for (std::int32_t c = built[node].first_child; c >= 0; c = built[c].next_sibling) {
            m_edges.push_back({ built[c].byte, c });
            queue.push_back(c);
        }
        m_nodes[node].edges_end = static_cast<std::uint32_t>(m_edges.size());
        m_nodes[node].target = built[node].target;
    }
    m_root.fill(-1);
    for (std::uint32_t e = m_nodes[0].edges_begin; e < m_nodes[0].edges_end; ++e)
        m_root[m_edges[e].byte] = m_edges[e].to;
    for (const std::int32_t node : queue) {
        for (std::uint32_t e = m_nodes[node].edges_begin; e < m_nodes[node].edges_end; ++e) {
            const auto [byte, to] = m_edges[e];
            std::int32_t fail = 0;
            if (node != 0) {
                std::int32_t at = m_nodes[node].fail;
                for (;;) {
                    if (const std::int32_t next = child(at, byte); next >= 0) {
                        fail = next;
                        break;
                    }
                    if (at == 0)
                        break;
                    at = m_nodes[at].fail;
                }
            }
            m_nodes[to].fail = fail;
            m_nodes[to].output = m_nodes[fail].target >= 0 ? fail : m_nodes[fail].output;
        }
    }
}

// What every reader shares: the matcher's levels, any of them empty.
struct Snapshot {
    std::array<std::shared_ptr<const Automaton>, LEVELS> levels;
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
// itself its JSON reading.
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

// Adds the occurrences in one view, as ranges of the text. A short secret counts where it
// stands on its own, or beside another occurrence (a secret written twice over).
void scan_view(
    const Snapshot& snapshot, const View& view, FurtherReadings further, std::vector<SecretSpan>& out)
{
    const std::string_view bytes = view.bytes();
    std::vector<SecretSpan> anywhere, short_ones;
    std::array<const Automaton*, LEVELS> automata {};
    std::size_t count = 0;
    for (const auto& level : snapshot.levels)
        if (level)
            automata[count++] = level.get();
    std::array<std::int32_t, LEVELS> nodes {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(fold(bytes[i]));
        for (std::size_t level = 0; level < count; ++level) {
            const Automaton* automaton = automata[level];
            nodes[level] = automaton->step(nodes[level], byte);
            automaton->targets_at(nodes[level], [&](const Automaton::Target& target) {
                const std::size_t length = target.form->folded.size();
                const std::size_t begin = i + 1 - target.prefix;
                if (target.prefix < length
                    && (begin + length > bytes.size()
                        || view.hash(begin, length, target.form->shift) != target.form->hash))
                    return;
                const SecretSpan found { begin, begin + length };
                if (!target.anywhere)
                    short_ones.push_back(found);
                // Overlapping runs (a periodic secret in a long run of its letter) are merged as
                // they come, so that they cost no memory.
                else if (!anywhere.empty() && found.begin >= anywhere.back().begin
                    && found.begin <= anywhere.back().end)
                    anywhere.back().end = std::max(anywhere.back().end, found.end);
                else
                    anywhere.push_back(found);
            });
        }
    }
    if (!short_ones.empty()) {
        std::vector<std::size_t> begins, ends;
        for (const auto* spans : { &anywhere, &short_ones }) {
            for (const SecretSpan& span : *spans) {
                begins.push_back(span.begin);
                ends.push_back(span.end);
            }
        }
        std::sort(begins.begin(), begins.end());
        std::sort(ends.begin(), ends.end());
        for (const SecretSpan& span : short_ones) {
            // Unless the secret itself holds what looks like an escape: the further reading
            // would not find it as it is.
            const std::string_view inside = bytes.substr(span.begin, span.end - span.begin);
            if (read_further(bytes, span.end, further)
                && inside.find_first_of("%\\") == std::string_view::npos)
                continue;
            const bool starts_alone = !joined_before(bytes, span.begin)
                || std::binary_search(ends.begin(), ends.end(), span.begin);
            const bool ends_alone = !joined_after(bytes, span.end)
                || std::binary_search(begins.begin(), begins.end(), span.end);
            if (starts_alone && ends_alone)
                anywhere.push_back(span);
        }
    }
    for (const SecretSpan& span : anywhere)
        out.push_back({ view.origin(span.begin), view.origin_end(span.end) });
}

// The view and its percent-decoded levels.
void scan_with_decodings(
    const Snapshot& snapshot, const View& view, bool json_follows, std::vector<SecretSpan>& out)
{
    scan_view(snapshot, view, { .percent = true, .json = json_follows }, out);
    std::optional<View> level = percent_decoded(view);
    for (int depth = 1; depth <= MAX_DECODINGS && level; ++depth) {
        scan_view(snapshot, *level, { .percent = depth < MAX_DECODINGS }, out);
        level = depth < MAX_DECODINGS ? percent_decoded(*level) : std::nullopt;
    }
}

std::vector<SecretSpan> occurrences(const Snapshot& snapshot, std::string_view text)
{
    std::vector<SecretSpan> spans;
    const View raw(text);
    const auto unescaped = json_unescaped(raw);
    scan_with_decodings(snapshot, raw, unescaped.has_value(), spans);
    if (unescaped)
        scan_with_decodings(snapshot, *unescaped, false, spans);
    if (spans.empty())
        return spans;
    std::sort(spans.begin(), spans.end(),
        [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
    std::vector<SecretSpan> merged = { spans.front() };
    for (const SecretSpan& span : spans) {
        if (span.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}

// Everything known, and what the matcher's levels were built from.
struct KnownSet {
    struct Entry {
        std::shared_ptr<const Secret> secret;
        // The owners that hold it.
        std::size_t holders = 0;
        bool seen = false;
        std::list<std::string_view>::iterator seen_at;
        std::size_t level = 0;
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
    bool changed = false;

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
        for (std::size_t level = 0; level < LEVELS; ++level)
            rebuild(level);
    }

    void add_to_matcher(Entry& entry)
    {
        // Every level costs each text a step per byte: after a quiet while the levels fold into
        // the base again, at a cost bounded by the while.
        const auto now = std::chrono::steady_clock::now();
        if (now - base_built >= QUIET_BEFORE_FOLDING) {
            rebuild_all();
            return;
        }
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
        if (built[1].size() > MIDDLE_CAPACITY)
            rebuild_all();
        else
            rebuild(1);
    }

    Entry& entry_for(const std::string& key)
    {
        if (const auto found = entries.find(key); found != entries.end())
            return found->second;
        auto secret = make_secret(key);
        const std::string_view stable = secret->key();
        Entry& entry = entries.emplace(stable, Entry { .secret = std::move(secret) }).first->second;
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

util::Guarded<KnownSet> s_known;
std::atomic<std::shared_ptr<const Snapshot>> s_snapshot;

// Under the set's lock, so that snapshots are published in the order of the changes.
void publish_if_changed(KnownSet& known)
{
    if (!known.changed)
        return;
    known.changed = false;
    if (std::all_of(known.levels.begin(), known.levels.end(), [](const auto& level) { return !level; }))
        s_snapshot.store(nullptr);
    else
        s_snapshot.store(std::make_shared<const Snapshot>(Snapshot { known.levels }));
}

// The query keys whose values are credentials, in any case (the redaction rules' list): logins,
// keys and tokens, and the keys of signed addresses that CDNs and media servers hand out.
constexpr std::string_view CREDENTIAL_KEYS[] = { "username", "password", "passwd", "user", "pass", "pwd",
    "key", "token", "api_key", "apikey", "api-key", "access_token", "auth", "auth_key", "sig", "signature",
    "secret", "hmac", "policy", "key-pair-id", "x-amz-signature", "x-amz-credential", "x-amz-security-token",
    "x-goog-signature", "x-goog-credential", "wmsauthsign", "wowzatokenhash", "md5" };

// The kinds of a panel's stream path ("/live/{user}/{password}/{id}.ts").
constexpr std::string_view STREAM_KINDS[] = { "live", "movie", "series", "timeshift" };

// The file of a panel's short stream address ("/{user}/{password}/{id}.ts").
constexpr std::string_view MEDIA_EXTENSIONS[]
    = { "ts", "m3u8", "m3u", "mp4", "mkv", "avi", "flv", "mov", "webm" };

// Whether the word, in any case, is one of the words (all written in lower case).
bool is_one_of(std::string_view word, std::span<const std::string_view> words)
{
    return std::find(words.begin(), words.end(), util::lower_ascii(word)) != words.end();
}

// A stream's id: digits, then (where it must show itself) a media file's extension.
bool is_stream_file(std::string_view segment, bool needs_extension)
{
    const auto digits = segment.find_first_not_of("0123456789");
    if (digits == 0)
        return false;
    if (digits == std::string_view::npos)
        return !needs_extension;
    return segment[digits] == '.' && is_one_of(segment.substr(digits + 1), MEDIA_EXTENSIONS);
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

constexpr int MAX_NESTED_ADDRESSES = 3;

// The credentials an address certainly carries, by its parts rather than by guessing at a
// text: its user part (whole, user and password), credential query values (an address passed
// inside another's query, decoded, in turn) and the user and password of a panel's stream path.
void add_address_secrets(std::string_view address, std::vector<std::string>& out, int depth)
{
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos || depth > MAX_NESTED_ADDRESSES)
        return;
    std::string_view rest = address.substr(scheme + 3);
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user_part = authority.substr(0, at);
        out.emplace_back(user_part);
        if (const std::size_t colon = user_part.find(':'); colon != std::string_view::npos) {
            out.emplace_back(user_part.substr(0, colon));
            out.emplace_back(user_part.substr(colon + 1));
        }
    }
    rest.remove_prefix(authority_end);
    const std::size_t query_start = std::min(rest.find_first_of("?#"), rest.size());
    const auto segments = split(rest.substr(0, query_start), "/");
    // segments[0] is the empty text before the path's first "/".
    if (segments.size() >= 5 && is_one_of(segments[1], STREAM_KINDS) && is_stream_file(segments[4], false)) {
        out.emplace_back(segments[2]);
        out.emplace_back(segments[3]);
    } else if (segments.size() == 4 && is_stream_file(segments[3], true)) {
        out.emplace_back(segments[1]);
        out.emplace_back(segments[2]);
    }
    if (query_start == rest.size())
        return;
    // The query's pairs, and the fragment's: players and pages hand credentials on in either
    // ("…/a.ts#password=…"), and the rules mask both.
    const std::size_t fragment_start = std::min(rest.find('#', query_start), rest.size());
    std::string pairs;
    if (rest[query_start] == '?')
        pairs = rest.substr(query_start + 1, fragment_start - query_start - 1);
    if (fragment_start < rest.size())
        pairs.append("&").append(rest.substr(fragment_start + 1));
    for (const std::string_view pair : split(pairs, "&;")) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals + 1 == pair.size())
            continue;
        const std::string key = util::percent_decode(pair.substr(0, equals));
        const std::string_view value = pair.substr(equals + 1);
        if (is_one_of(key, CREDENTIAL_KEYS))
            out.emplace_back(value);
        const std::string decoded = util::percent_decode(value);
        // A signed-address token ("hdnts", "__hdnea__") holds its signature among fields that
        // sign nothing ("exp=1~acl=/*~hmac=…"): only the signature is secret.
        for (const std::string_view field : split(decoded, "~;&"))
            if (field.starts_with("hmac=") && field.size() > 5)
                out.emplace_back(field.substr(5));
        // An address passed inside the query, encoded once or more times over.
        std::string inner = decoded;
        for (int more = 0; more < MAX_NESTED_ADDRESSES && inner.find("://") == std::string::npos
             && inner.find('%') != std::string::npos;
             ++more)
            inner = util::percent_decode(inner);
        if (inner.find("://") != std::string::npos)
            add_address_secrets(inner, out, depth + 1);
    }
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

std::vector<std::string> address_secrets(std::string_view address)
{
    std::vector<std::string> secrets;
    if (address.size() <= MAX_ADDRESS_BYTES)
        add_address_secrets(address, secrets, 0);
    return secrets;
}

void remember_address_secrets(std::string_view address)
{
    for (const auto& secret : address_secrets(address))
        remember_secret(secret);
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
        known = KnownSet {};
        known.changed = true;
        publish_if_changed(known);
    });
}

} // namespace vexa::diagnostics
