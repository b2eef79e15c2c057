#include "diagnostics/secret_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "diagnostics/secret_hash.h"
#include "diagnostics/secret_readings.h"

namespace vexa::diagnostics::matching {
namespace {

// ASCII folded to lower case, as the scan reads a byte.
constexpr auto FOLDED = [] {
    std::array<unsigned char, 256> table {};
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}();

// The ASCII letters and digits: most text is ASCII, whose characters need no lookup of their
// category.
constexpr auto ASCII_LETTERS_AND_DIGITS = [] {
    std::array<bool, 128> table {};
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return table;
}();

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

// Whether the character that starts at `at` (that ends there) is a letter or digit.
bool letter_or_digit_at(std::string_view bytes, std::size_t at)
{
    const auto byte = static_cast<unsigned char>(bytes[at]);
    return byte < 0x80 ? ASCII_LETTERS_AND_DIGITS[byte] : is_letter_or_digit(code_point_at(bytes, at));
}

bool letter_or_digit_before(std::string_view bytes, std::size_t at)
{
    const auto byte = static_cast<unsigned char>(bytes[at - 1]);
    return byte < 0x80 ? ASCII_LETTERS_AND_DIGITS[byte] : is_letter_or_digit(code_point_before(bytes, at));
}

// Whether a letter or digit of the text runs into the occurrence from before (after): the
// occurrence's own first (last) character and its neighbour both are one. Underscores,
// punctuation, symbols and spaces join nothing.
bool joined_before(std::string_view bytes, std::size_t begin)
{
    return begin > 0 && letter_or_digit_at(bytes, begin) && letter_or_digit_before(bytes, begin);
}

bool joined_after(std::string_view bytes, std::size_t end)
{
    return end < bytes.size() && letter_or_digit_before(bytes, end) && letter_or_digit_at(bytes, end);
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

// Eight bytes of a text, folded to ASCII lower case all at once.
std::uint64_t folded_word(const char* at)
{
    constexpr std::uint64_t EACH = 0x0101010101010101;
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    // Of each byte's low seven bits: the high bit set where they are at least 'A', and where
    // they are beyond 'Z'. No sum carries into the next byte.
    const std::uint64_t low = word & (0x7F * EACH);
    const std::uint64_t capital
        = (low + (0x80 - 'A') * EACH) & ~(low + (0x80 - 'Z' - 1) * EACH) & ~word & (0x80 * EACH);
    return word | (capital >> 2);
}

// Whether `length` bytes of a text, folded, are those of a folded form.
bool folded_equal(const char* text, const char* folded, std::size_t length)
{
    for (; length >= 8; length -= 8, text += 8, folded += 8) {
        std::uint64_t expected = 0;
        std::memcpy(&expected, folded, sizeof expected);
        if (folded_word(text) != expected)
            return false;
    }
    for (; length > 0; --length)
        if (FOLDED[static_cast<unsigned char>(*text++)] != static_cast<unsigned char>(*folded++))
            return false;
    return true;
}

// The hashes of a view's folded bytes from `from` on, computed when a long candidate first
// needs them, as far as the candidates reach (and a stretch beyond, for the next ones), never
// beyond `to`.
class PrefixHashes {
public:
    PrefixHashes(std::string_view bytes, std::size_t from, std::size_t to)
        : m_bytes(bytes)
        , m_from(from)
        , m_to(to)
    {
    }

    // Whether the folded bytes [begin, begin + length) hash as the form does; begin + length
    // no further than `to`.
    bool match(std::size_t begin, std::size_t length, const Form& form)
    {
        reach(begin + length);
        const std::uint64_t whole = m_prefix[begin + length - m_from];
        const std::uint64_t before = multiplied(m_prefix[begin - m_from], form.shift);
        return reduced(whole + HASH_MODULUS - before) == form.hash;
    }

private:
    void reach(std::size_t end)
    {
        constexpr std::size_t STRETCH = 4096;
        if (end - m_from < m_prefix.size())
            return;
        if (m_prefix.empty())
            m_prefix.push_back(0);
        const std::size_t done = m_from + m_prefix.size() - 1;
        const std::size_t until = std::min(m_to, std::max(end, done + STRETCH));
        if (m_prefix.capacity() < until - m_from + 1)
            m_prefix.reserve(std::max(until - m_from + 1, 2 * m_prefix.capacity()));
        const std::uint64_t base = hash_base();
        std::uint64_t hash = m_prefix.back();
        for (std::size_t at = done; at < until; ++at) {
            hash = reduced(multiplied(hash, base) + FOLDED[static_cast<unsigned char>(m_bytes[at])]);
            m_prefix.push_back(hash);
        }
    }

    std::string_view m_bytes;
    std::size_t m_from = 0, m_to = 0;
    std::vector<std::uint64_t> m_prefix;
};

// Sorted, disjoint ranges.
std::vector<SecretSpan> merged(std::vector<SecretSpan> spans)
{
    // Mostly found in order already.
    const auto by_begin = [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; };
    if (!std::is_sorted(spans.begin(), spans.end(), by_begin))
        std::sort(spans.begin(), spans.end(), by_begin);
    std::size_t kept = 0;
    for (const SecretSpan& span : spans) {
        if (kept != 0 && span.begin <= spans[kept - 1].end)
            spans[kept - 1].end = std::max(spans[kept - 1].end, span.end);
        else
            spans[kept++] = span;
    }
    spans.resize(kept);
    return spans;
}

// Which of the sorted, disjoint ranges holds a byte, asked about bytes that never lie more than
// a little before those asked about last: a cursor that moves on with them instead of a
// search. Ranges of long ones are at least ANYWHERE_SECRET_CHARS bytes, so only a few lie
// between the cursor and a byte.
class Coverage {
public:
    explicit Coverage(const std::vector<SecretSpan>& ranges)
        : m_ranges(ranges)
    {
    }

    // No byte before `least` is asked about any more.
    void forget_before(std::size_t least)
    {
        while (m_next < m_ranges.size() && m_ranges[m_next].end <= least)
            ++m_next;
    }

    // The range that holds the byte, or nothing.
    const SecretSpan* holding(std::size_t at) const
    {
        for (std::size_t k = m_next; k < m_ranges.size() && m_ranges[k].begin <= at; ++k)
            if (at < m_ranges[k].end)
                return &m_ranges[k];
        return nullptr;
    }

private:
    const std::vector<SecretSpan>& m_ranges;
    std::size_t m_next = 0;
};

// The short occurrences found in a window, as they are judged: as bits by place, where any end
// and where any start, and for each place where some end, in the order of those places, a bit
// for each one's length (four bytes for such a place: random text of the letters of every
// short word known ends some at every byte). Their tables are the thread's, all clear between
// windows (which are read one at a time), so that a long window costs no fresh pages and
// clearing only the stretch it marked.
class ShortOccurrences {
public:
    explicit ShortOccurrences(SecretSpan window)
        : m_first(window.begin)
        , m_starts_origin(window.end - window.begin + 64)
    {
    }

    ShortOccurrences(const ShortOccurrences&) = delete;
    ShortOccurrences& operator=(const ShortOccurrences&) = delete;

    ~ShortOccurrences()
    {
        Tables& tables = t_tables;
        if (!empty()) {
            std::fill(tables.ends.begin() + static_cast<std::ptrdiff_t>(m_lowest / 64),
                tables.ends.begin() + static_cast<std::ptrdiff_t>(m_last / 64 + 1), 0);
            std::fill(tables.starts.begin() + static_cast<std::ptrdiff_t>((m_starts_origin - m_last) / 64),
                tables.starts.begin() + static_cast<std::ptrdiff_t>((m_starts_origin - m_lowest) / 64 + 2),
                0);
        }
        tables.lengths.clear();
        // A megabyte or so at most stays with the thread.
        constexpr std::size_t MOST_KEPT_WORDS = (1 << 20) / sizeof(std::uint64_t);
        if (tables.ends.size() > MOST_KEPT_WORDS || tables.starts.size() > MOST_KEPT_WORDS)
            tables = Tables {};
        if (tables.lengths.capacity() > (1 << 20) / sizeof(std::uint32_t))
            std::vector<std::uint32_t>().swap(tables.lengths);
    }

    bool empty() const { return t_tables.lengths.empty(); }

    // The occurrences [end - k, end) for each bit k of `lengths`, from the window's first byte
    // on and ending no more than a short secret beyond its last.
    void add(std::size_t end, std::uint32_t lengths)
    {
        Tables& tables = t_tables;
        if (tables.lengths.empty())
            start(tables);
        const std::size_t at = end - m_first;
        std::uint64_t& word = tables.ends[at / 64];
        const std::uint64_t bit = std::uint64_t { 1 } << (at % 64);
        const bool known = (word & bit) != 0;
        word |= bit;
        if (tables.lengths.empty() || at >= m_last) {
            // Mostly in order, from the scan's steps.
            if (known)
                tables.lengths.back() |= lengths;
            else
                tables.lengths.push_back(lengths);
            m_last = at;
        } else {
            // A hash-checked one ends a few bytes ahead of the scan: those that end before it
            // afterwards go in before it.
            const std::size_t later = ends_between(tables, at + 1, m_last + 1);
            const auto place = tables.lengths.end() - static_cast<std::ptrdiff_t>(later);
            if (known)
                *std::prev(place) |= lengths;
            else
                tables.lengths.insert(place, lengths);
        }
        m_lowest = std::min(m_lowest, at);
        // Starts by place from the back, so that the bits for one end's lengths go in as they
        // stand: the start end - k is bit (origin - end) + k.
        const std::size_t start = m_starts_origin - at;
        tables.starts[start / 64] |= std::uint64_t { lengths } << (start % 64);
        if (start % 64 != 0)
            tables.starts[start / 64 + 1] |= std::uint64_t { lengths } >> (64 - start % 64);
    }

    // Those that count: where a short secret stands on its own, beside another short one (a
    // secret written twice over) or against what a long one masks. `anywhere` holds the long
    // ones, sorted and disjoint. Adds them to `out` merged, in order.
    void judge(const View& view, FurtherReadings further, const std::vector<SecretSpan>& anywhere,
        std::vector<SecretSpan>& out)
    {
        const Tables& tables = t_tables;
        const std::string_view bytes = view.bytes();
        const std::uint64_t* const ends = tables.ends.data();
        const std::uint64_t* const starts = tables.starts.data();
        auto ends_at = [&](std::size_t at) { return ((ends[at / 64] >> (at % 64)) & 1) != 0; };
        auto starts_at = [&](std::size_t at) {
            const std::size_t start = m_starts_origin - at;
            return ((starts[start / 64] >> (start % 64)) & 1) != 0;
        };
        Coverage long_ones(anywhere);
        auto covered = [&](std::size_t at) { return long_ones.holding(at) != nullptr; };
        auto add = [&](SecretSpan span) {
            while (!out.empty() && span.begin <= out.back().end) {
                span.begin = std::min(span.begin, out.back().begin);
                out.pop_back();
            }
            out.push_back(span);
        };
        // End by end, so that the long ones are asked about in order and each short one overlaps
        // only those just before it.
        std::size_t next = 0;
        for (std::size_t word = m_lowest / 64; word <= m_last / 64; ++word) {
            for (std::uint64_t bits = ends[word]; bits != 0; bits &= bits - 1) {
                const std::size_t at = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                const std::uint32_t lengths = tables.lengths[next++];
                const std::size_t end = m_first + at;
                long_ones.forget_before(end - std::min(end, MAX_SHORT_SECRET_BYTES + 1));
                if (!starts_at(at) && joined_after(bytes, end) && !covered(end))
                    continue;
                // Unless the secret itself holds what looks like an escape, the further reading
                // judges it: it would not find it as it is.
                const bool escape_follows = read_further(bytes, end, further);
                // Longest first: each shorter one lies inside it.
                for (std::uint32_t left = lengths; left != 0;) {
                    const int length = std::bit_width(left) - 1;
                    left &= ~(std::uint32_t { 1 } << length);
                    const std::size_t begin = end - static_cast<std::size_t>(length);
                    const SecretSpan* around = long_ones.holding(begin);
                    if (around && around->end >= end)
                        break;
                    if (escape_follows
                        && bytes.substr(begin, end - begin).find_first_of("%\\") == std::string_view::npos)
                        break;
                    if (ends_at(begin - m_first) || !joined_before(bytes, begin)
                        || (begin > 0 && covered(begin - 1))) {
                        add({ begin, end });
                        break;
                    }
                }
            }
        }
    }

private:
    struct Tables {
        std::vector<std::uint32_t> lengths;
        std::vector<std::uint64_t> ends, starts;
    };
    static thread_local Tables t_tables;

    [[gnu::noinline]] void start(Tables& tables)
    {
        const std::size_t words = m_starts_origin / 64 + 2;
        if (tables.ends.size() < words)
            tables.ends.resize(words);
        if (tables.starts.size() < words)
            tables.starts.resize(words);
        m_lowest = SIZE_MAX;
        m_last = 0;
    }

    // How many places in [from, to) some end at.
    static std::size_t ends_between(const Tables& tables, std::size_t from, std::size_t to)
    {
        std::size_t count = 0;
        for (std::size_t at = from; at < to; ++at)
            count += (tables.ends[at / 64] >> (at % 64)) & 1;
        return count;
    }

    std::size_t m_first = 0;
    // Where a start's bit is counted back from: beyond the last end any short one can have.
    std::size_t m_starts_origin = 0;
    // The first and last places where some end.
    std::size_t m_lowest = SIZE_MAX, m_last = 0;
};

thread_local ShortOccurrences::Tables ShortOccurrences::t_tables;

// Up to this many bytes beyond its prefix a candidate is compared as it stands, while what a
// window compares so stays within its length: in a text where candidates are few, that is
// cheaper than hashing all of the window they lie in, and where they come at every other byte
// (a periodic secret in a run of its period), the hashes take over.
constexpr std::size_t MOST_COMPARED_BYTES = 256;

// What a window's scan gathers beyond the states of its levels, and the rarer work of judging
// what ends at a byte: kept apart from the loop that steps the levels, so that the loop's own
// few values stay in registers.
class WindowScan {
public:
    WindowScan(const Matcher& matcher, const View& view, SecretSpan window)
        : shorts(window)
        , m_matcher(matcher)
        , m_bytes(view.bytes())
        , m_window(window)
        , m_reach(std::min(m_bytes.size(), window.end + matcher.margin))
        , m_compare_budget(window.end - window.begin + MOST_COMPARED_BYTES)
        , m_hashes(m_bytes, window.begin, m_reach)
    {
    }

    // The ones masked anywhere found so far, all but the latest run of overlapping ones, which
    // the loop keeps and merges as they come (a periodic secret in a long run of its letter
    // then costs no memory).
    std::vector<SecretSpan> anywhere;
    // The short ones found so far.
    ShortOccurrences shorts;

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

    // Where the loop is, handed over only for checked_at: the levels' nodes and what ends there,
    // and the latest run of ones masked anywhere, which checked_at may add to.
    std::array<std::int32_t, LEVELS> nodes {};
    std::array<std::uint32_t, LEVELS> ends {};
    SecretSpan run {};

    // The hash-checked prefixes that end where the levels' nodes were reached, at `end`.
    template <std::size_t COUNT> [[gnu::noinline]] void checked_at(std::size_t end)
    {
        for (std::size_t level = 0; level < COUNT; ++level)
            if ((ends[level] & Automaton::HAS_CHECKED) != 0)
                m_matcher.steppers[level].automaton().checked_at(
                    nodes[level], [&](const Automaton::Target& target) { add_checked(end, target); });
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
        std::size_t run_end = to;
        while (run_end < m_reach && fold(m_bytes[run_end]) == c)
            ++run_end;
        for (std::size_t level = 0; level < COUNT; ++level) {
            if ((ends[level] & Automaton::HAS_CHECKED) == 0)
                continue;
            m_matcher.steppers[level].automaton().checked_at(
                nodes[level], [&](const Automaton::Target& target) {
                    // The place its prefix ends at (one past it), if it is in the run.
                    auto check_at = [&](std::size_t end_of_prefix) {
                        if (end_of_prefix > from && end_of_prefix <= to)
                            add_checked(end_of_prefix, target);
                    };
                    if (target.after_prefix != c) {
                        if (run_end == to)
                            check_at(to);
                    } else if (target.probed != c) {
                        check_at(run_end + target.prefix - target.probe);
                    } else if (run_end + target.prefix >= target.length) {
                        const std::size_t last = std::min(to, run_end + target.prefix - target.length);
                        if (last <= from)
                            return;
                        if (!target.anywhere) {
                            for (std::size_t at = from + 1; at <= last; ++at)
                                add_checked(at, target);
                            return;
                        }
                        // Nothing but c, wherever it fits in the run: one stretch.
                        add_anywhere({ from + 1 - target.prefix, last - target.prefix + target.length }, run,
                            anywhere);
                    }
                });
        }
    }

private:
    // A hash-checked prefix that ends at `end_of_prefix`: the candidate it starts, if the rest
    // of the form follows.
    void add_checked(std::size_t end_of_prefix, const Automaton::Target& target)
    {
        const std::size_t begin = end_of_prefix - target.prefix;
        const std::size_t end = begin + target.length;
        // A few bytes first: a chain of prefixes that a run reaches costs a comparison only
        // where those are right.
        if (end > m_reach || fold(m_bytes[end_of_prefix]) != target.after_prefix
            || fold(m_bytes[begin + target.probe]) != target.probed || fold(m_bytes[end - 1]) != target.last)
            return;
        const std::size_t rest = target.length - target.prefix;
        if (rest <= MOST_COMPARED_BYTES && rest <= m_compare_budget) {
            m_compare_budget -= rest;
            if (!folded_equal(
                    m_bytes.data() + end_of_prefix, target.form->folded.data() + target.prefix, rest))
                return;
        } else if (!m_hashes.match(begin, target.length, *target.form)) {
            return;
        }
        if (target.anywhere)
            add_anywhere({ begin, end }, run, anywhere);
        else
            shorts.add(end, std::uint32_t { 1 } << target.length);
    }

    const Matcher& m_matcher;
    std::string_view m_bytes;
    SecretSpan m_window;
    // No occurrence found in the window reaches beyond this.
    std::size_t m_reach = 0;
    // How many more bytes of candidates the window may compare as they stand.
    std::size_t m_compare_budget = 0;
    PrefixHashes m_hashes;
};

// The bits of lengths beyond `longest`: what a long one masks holds every short one that ends
// with it.
std::uint32_t longer_than(std::uint32_t lengths, std::uint32_t longest)
{
    return longest >= 31 ? 0 : lengths & ~((std::uint32_t { 2 } << longest) - 1);
}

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
    std::size_t i = window.begin;
    while (i < window.end) {
        // The common bytes, in a loop that calls nothing but to note short ones, so that its
        // values stay in registers: every level steps along a transition at hand, and nothing
        // ends but whole forms masked anywhere that join the latest run of them and whole short
        // ones. It stops short of any other byte, which the step after it reads.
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
            bool at_hand = true;
            std::uint32_t others = 0;
#pragma GCC unroll LEVELS
            for (std::size_t level = 0; level < COUNT; ++level) {
                stepped[level] = steppers[level].step_at_hand(nodes[level], byte);
                at_hand &= stepped[level].place >= 0;
                others |= stepped[level].ends;
            }
            if (!at_hand)
                break;
            // Most bytes end nothing.
            if ((others & Automaton::ANYTHING_ENDS) == 0) {
                for (std::size_t level = 0; level < COUNT; ++level)
                    nodes[level] = stepped[level].place;
                continue;
            }
            bool moved = false;
            std::uint32_t longest = 0;
#pragma GCC unroll LEVELS
            for (std::size_t level = 0; level < COUNT; ++level) {
                moved |= stepped[level].place != nodes[level];
                longest = std::max(longest, stepped[level].ends & Automaton::LONGEST_WHOLE_MASK);
            }
            // Hash-checked prefixes that a run of the byte keeps ending are checked for the run
            // at once, unless short ones end along it too, which each byte of it ends anew.
            const bool shorts_end = (others & Automaton::HAS_SHORT) != 0 && longest < longest_short;
            const bool checked = (others & Automaton::HAS_CHECKED) != 0;
            if (checked && (moved || shorts_end))
                break;
            const std::size_t begin = i + 1 - longest;
            // One that starts inside the run or where it ends joins it.
            if (longest != 0 && (begin < run.begin || begin > run.end))
                break;
            for (std::size_t level = 0; level < COUNT; ++level)
                nodes[level] = stepped[level].place;
            if (longest != 0)
                run.end = std::max(run.end, i + 1);
            if (shorts_end) {
                std::uint32_t lengths = 0;
                for (std::size_t level = 0; level < COUNT; ++level)
                    if ((stepped[level].ends & Automaton::HAS_SHORT) != 0)
                        lengths |= steppers[level].short_lengths(stepped[level].place);
                if (const std::uint32_t shown = longer_than(lengths, longest); shown != 0)
                    scan.shorts.add(i + 1, shown);
                continue;
            }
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
        if ((others & Automaton::HAS_CHECKED) != 0) {
            for (std::size_t level = 0; level < COUNT; ++level) {
                scan.nodes[level] = nodes[level] / Automaton::PLACE_SCALE;
                scan.ends[level] = ends[level];
            }
            scan.run = run;
            scan.checked_at<COUNT>(i + 1);
            run = scan.run;
        }
        if ((others & Automaton::HAS_SHORT) != 0 && longest < longest_short) {
            std::uint32_t lengths = 0;
            for (std::size_t level = 0; level < COUNT; ++level)
                if ((ends[level] & Automaton::HAS_SHORT) != 0)
                    lengths |= steppers[level].short_lengths(nodes[level]);
            if (const std::uint32_t shown = longer_than(lengths, longest); shown != 0)
                scan.shorts.add(i + 1, shown);
        }
        ++i;
    }
    std::vector<SecretSpan> anywhere = std::move(scan.anywhere);
    if (run.end != 0)
        anywhere.push_back(run);
    anywhere = merged(std::move(anywhere));
    std::vector<SecretSpan> short_ones;
    if (!scan.shorts.empty())
        scan.shorts.judge(view, further, anywhere, short_ones);
    // Each sorted: read front to back from the window on.
    for (const auto* spans : { &anywhere, &short_ones }) {
        if (spans->empty())
            continue;
        View::Reader origins(view, spans->front().begin);
        for (const SecretSpan& span : *spans) {
            const std::size_t begin = origins.origin(span.begin);
            out.push_back({ begin, origins.origin_end(span.end) });
        }
    }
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

} // namespace

Matcher::Matcher(const std::array<std::shared_ptr<const Automaton>, LEVELS>& levels)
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

std::vector<SecretSpan> occurrences(const Matcher& matcher, std::string_view text, Reading reading)
{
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

} // namespace vexa::diagnostics::matching
