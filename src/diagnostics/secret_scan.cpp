#include "diagnostics/secret_scan.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "diagnostics/secret_hash.h"
#include "diagnostics/secret_readings.h"

namespace vexa::diagnostics::matching {
namespace {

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
