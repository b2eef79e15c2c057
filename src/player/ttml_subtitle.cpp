#include "player/ttml_subtitle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <expat.h>
#include <fmt/format.h>

#include "player/player_files.h"
#include "util/xml_space.h"

namespace vexa::player {
namespace {

// With namespace processing expat names elements and attributes "{namespace} {local name}"; a
// local name never holds a space, so the last space splits them whatever the namespace says.
constexpr XML_Char NAME_SEPARATOR = ' ';

// The namespaces of TTML's elements, as the files in use declare them. Their parameter and
// styling attributes live in the same name with "#parameter" and "#styling" added; converters
// mix the generations, so any of them counts for any root.
constexpr std::string_view TTML_NAMESPACES[] = {
    "http://www.w3.org/ns/ttml", // TTML1 and TTML2, IMSC, EBU-TT-D, current services
    "http://www.w3.org/2006/10/ttaf1", // DFXP of 2006, still in many caption files and players
    "http://www.w3.org/2006/04/ttaf1", // the draft before it, in files made for Flash players
};
constexpr std::string_view XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

// An unresolved end: nothing above the element ends it.
constexpr double UNRESOLVED = std::numeric_limits<double>::infinity();

// SubRip's hours have two digits: later times are clipped to the last one it can write.
constexpr std::int64_t MAX_SUBRIP_MS = 99LL * 3'600'000 + 59 * 60'000 + 59'999;

// A p whose spans cut it into more stretches of time than this is no caption that builds up
// word by word; it is shown as one cue, so that a hostile p cannot multiply its text.
constexpr std::size_t MAX_STRETCHES = 64;

// The text rendered for the stretches of all p's, merged or not: bounds the work that timed
// spans can cause, far above what real captions need.
constexpr std::size_t MAX_RENDERED_BYTES = 4 * MAX_SUBTITLE_BYTES;

// What a cue adds to its text in SubRip: the number, the timing line and the line ends.
constexpr std::size_t CUE_FRAME_BYTES = 40;

// Style chains are short; these bound the lookups a hostile head can make each element cost.
constexpr std::size_t MAX_STYLES = 10'000;
constexpr int MAX_STYLE_CHAIN = 8;
constexpr int MAX_STYLE_LOOKUPS = 64;

// Stands for <br/> in a p's collected text: XML character data never holds a NUL.
constexpr char LINE_BREAK = '\0';

// U+2060 WORD JOINER: invisible, and breaks the character sequences that libmpv's SubRip reader
// and libass would take for markup.
constexpr std::string_view WORD_JOINER = "\u2060";

using util::is_xml_space;
using util::trim_xml_space;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The words of an attribute holding a list (IDREFS, two integers), split on XML whitespace.
std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_xml_space(text[at]))
            ++at;
        const auto from = at;
        while (at < text.size() && !is_xml_space(text[at]))
            ++at;
        if (at > from)
            words.push_back(text.substr(from, at - from));
    }
    return words;
}

struct QualifiedName {
    std::string_view space; // empty for a name without a namespace
    std::string_view local;
};

QualifiedName split_name(const XML_Char* name)
{
    const std::string_view full(name);
    const auto cut = full.rfind(NAME_SEPARATOR);
    if (cut == std::string_view::npos)
        return { {}, full };
    return { full.substr(0, cut), full.substr(cut + 1) };
}

bool is_ttml_namespace(std::string_view space, std::string_view suffix = {})
{
    return std::any_of(std::begin(TTML_NAMESPACES), std::end(TTML_NAMESPACES), [&](std::string_view known) {
        return space.size() == known.size() + suffix.size() && space.starts_with(known)
            && space.ends_with(suffix);
    });
}

// A decimal number of digits with an optional fraction ("12", "1.5"), nothing else.
std::optional<double> decimal_of(std::string_view text)
{
    const auto dot = text.find('.');
    const auto whole = text.substr(0, dot);
    const auto fraction = dot == std::string_view::npos ? std::string_view {} : text.substr(dot + 1);
    if (whole.empty() || !std::all_of(whole.begin(), whole.end(), is_digit)
        || (dot != std::string_view::npos
            && (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), is_digit))))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> positive_of(std::string_view text)
{
    const auto value = decimal_of(trim_xml_space(text));
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

// The rates that frames, sub-frames and ticks count in, from the root's parameters.
struct TimeBase {
    double frame_rate = 30; // effective: ttp:frameRate times ttp:frameRateMultiplier
    double sub_frame_rate = 1;
    double tick_rate = 1;
};

// Splits "hh" off "hh:mm:ss…", returning the digits and leaving the rest.
std::string_view take_digits(std::string_view& text)
{
    std::size_t count = 0;
    while (count < text.size() && is_digit(text[count]))
        ++count;
    const auto digits = text.substr(0, count);
    text.remove_prefix(count);
    return digits;
}

// hours ":" minutes ":" seconds ( "." fraction | ":" frames ( "." sub-frames )? )?
// Hours have two or more digits in TTML; converters write one as well, so one counts too.
std::optional<double> clock_time(std::string_view text, const TimeBase& base)
{
    auto rest = text;
    const auto hours = take_digits(rest);
    if (hours.empty() || !rest.starts_with(':'))
        return std::nullopt;
    rest.remove_prefix(1);
    const auto minutes = take_digits(rest);
    if (minutes.size() != 2 || !rest.starts_with(':'))
        return std::nullopt;
    rest.remove_prefix(1);
    const auto seconds_from = rest.data();
    if (take_digits(rest).size() != 2)
        return std::nullopt;
    const bool has_fraction = rest.starts_with('.');
    if (has_fraction) {
        rest.remove_prefix(1);
        if (take_digits(rest).empty())
            return std::nullopt;
    }
    const auto whole_hours = decimal_of(hours);
    const auto seconds = decimal_of(std::string_view(seconds_from, rest.data()));
    if (!whole_hours || !seconds)
        return std::nullopt;
    double value = *whole_hours * 3600 + *decimal_of(minutes) * 60 + *seconds;
    if (!has_fraction && rest.starts_with(':')) {
        rest.remove_prefix(1);
        const auto frames = decimal_of(take_digits(rest));
        if (!frames)
            return std::nullopt;
        value += *frames / base.frame_rate;
        if (rest.starts_with('.')) {
            rest.remove_prefix(1);
            const auto sub_frames = decimal_of(take_digits(rest));
            if (!sub_frames)
                return std::nullopt;
            value += *sub_frames / (base.frame_rate * base.sub_frame_rate);
        }
    }
    if (!rest.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// time-count ( "." fraction )? ( "h" | "m" | "s" | "ms" | "f" | "t" )
std::optional<double> offset_time(std::string_view text, const TimeBase& base)
{
    struct Metric {
        std::string_view unit;
        double seconds;
    };
    const Metric metrics[] = {
        { "ms", 0.001 },
        { "h", 3600 },
        { "m", 60 },
        { "s", 1 },
        { "f", 1 / base.frame_rate },
        { "t", 1 / base.tick_rate },
    };
    for (const auto& metric : metrics) {
        if (!text.ends_with(metric.unit))
            continue;
        const auto count = decimal_of(text.substr(0, text.size() - metric.unit.size()));
        if (!count)
            return std::nullopt;
        const double value = *count * metric.seconds;
        return std::isfinite(value) ? std::optional(value) : std::nullopt;
    }
    return std::nullopt;
}

// Seconds from the syncbase (the parent's begin) of a time expression; nothing when it is
// none.
std::optional<double> time_of(std::string_view text, const TimeBase& base)
{
    text = trim_xml_space(text);
    if (text.find(':') != std::string_view::npos)
        return clock_time(text, base);
    return offset_time(text, base);
}

std::int64_t to_ms(double seconds)
{
    if (!(seconds * 1000 < static_cast<double>(MAX_SUBRIP_MS)))
        return MAX_SUBRIP_MS;
    return std::max<std::int64_t>(0, std::llround(seconds * 1000));
}

struct Emphasis {
    std::optional<bool> italic;
    std::optional<bool> bold;
};

void overlay(Emphasis& base, const Emphasis& over)
{
    if (over.italic)
        base.italic = over.italic;
    if (over.bold)
        base.bold = over.bold;
}

// A style element of the head: its own italic and bold, and the styles it refers to.
struct StyleRule {
    Emphasis own;
    std::vector<std::string> references;
};

// The attributes this reader knows, of one element, read in one pass.
struct Attributes {
    std::optional<std::string_view> begin, end, dur, style, id, space;
    std::optional<std::string_view> frame_rate, frame_rate_multiplier, sub_frame_rate, tick_rate;
    Emphasis emphasis;
};

Attributes attributes_of(const XML_Char** pairs)
{
    Attributes read;
    for (; pairs[0] != nullptr; pairs += 2) {
        const auto name = split_name(pairs[0]);
        const std::string_view value(pairs[1]);
        if (name.space.empty()) {
            if (name.local == "begin")
                read.begin = value;
            else if (name.local == "end")
                read.end = value;
            else if (name.local == "dur")
                read.dur = value;
            else if (name.local == "style")
                read.style = value;
            else if (name.local == "id" && !read.id) // the drafts' id, where xml:id wins
                read.id = value;
        } else if (name.space == XML_NAMESPACE) {
            if (name.local == "space")
                read.space = value;
            else if (name.local == "id")
                read.id = value;
        } else if (is_ttml_namespace(name.space, "#parameter")) {
            if (name.local == "frameRate")
                read.frame_rate = value;
            else if (name.local == "frameRateMultiplier")
                read.frame_rate_multiplier = value;
            else if (name.local == "subFrameRate")
                read.sub_frame_rate = value;
            else if (name.local == "tickRate")
                read.tick_rate = value;
        } else if (is_ttml_namespace(name.space, "#styling")) {
            const auto word = trim_xml_space(value);
            if (name.local == "fontStyle" && (word == "italic" || word == "oblique"))
                read.emphasis.italic = true;
            else if (name.local == "fontStyle" && word == "normal")
                read.emphasis.italic = false;
            else if (name.local == "fontWeight" && (word == "bold" || word == "normal"))
                read.emphasis.bold = word == "bold";
        }
    }
    return read;
}

TimeBase time_base_of(const Attributes& root)
{
    TimeBase base;
    const auto frame_rate = root.frame_rate ? positive_of(*root.frame_rate) : std::nullopt;
    if (frame_rate)
        base.frame_rate = *frame_rate;
    if (root.frame_rate_multiplier) {
        const auto words = words_of(*root.frame_rate_multiplier);
        const auto numerator = words.size() == 2 ? positive_of(words[0]) : std::nullopt;
        const auto denominator = words.size() == 2 ? positive_of(words[1]) : std::nullopt;
        if (numerator && denominator)
            base.frame_rate *= *numerator / *denominator;
    }
    if (const auto sub_frame_rate = root.sub_frame_rate ? positive_of(*root.sub_frame_rate) : std::nullopt)
        base.sub_frame_rate = *sub_frame_rate;
    // Without a tick rate, ticks are sub-frames when the document gives a frame rate, else seconds.
    base.tick_rate = frame_rate ? base.frame_rate * base.sub_frame_rate : 1;
    if (const auto tick_rate = root.tick_rate ? positive_of(*root.tick_rate) : std::nullopt)
        base.tick_rate = *tick_rate;
    return base;
}

enum class Role { Root, Head, Styling, Style, Body, Div, Paragraph, Span, Break, Ignored };

// What an element is, from its name and its parent's role. Anything else (metadata, layout,
// elements of other namespaces, content where TTML allows none) is ignored with everything in it.
Role role_of(Role parent, QualifiedName name)
{
    if (!is_ttml_namespace(name.space))
        return Role::Ignored;
    switch (parent) {
    case Role::Root:
        return name.local == "head" ? Role::Head : name.local == "body" ? Role::Body : Role::Ignored;
    case Role::Head:
        return name.local == "styling" ? Role::Styling : Role::Ignored;
    case Role::Styling:
        return name.local == "style" ? Role::Style : Role::Ignored;
    case Role::Body:
    case Role::Div:
        // TTML puts each p in a div; one directly in the body is read too, as nothing is lost by it.
        return name.local == "div" ? Role::Div : name.local == "p" ? Role::Paragraph : Role::Ignored;
    case Role::Paragraph:
    case Role::Span:
        return name.local == "span" ? Role::Span : name.local == "br" ? Role::Break : Role::Ignored;
    case Role::Style:
    case Role::Break:
    case Role::Ignored:
        break;
    }
    return Role::Ignored;
}

// Who shows a piece of a p's text (the p or one of its spans): its time and what it inherited.
struct TextOwner {
    double begin = 0;
    double end = UNRESOLVED;
    bool preserve = false;
    bool italic = false;
    bool bold = false;
};

// A piece of a p's text, from `start` in the collected text to the next segment's start.
struct Segment {
    std::size_t owner = 0;
    std::size_t start = 0;
};

// One open element.
struct Frame {
    Role role = Role::Ignored;
    double begin = 0; // absolute, in seconds
    double end = UNRESOLVED; // absolute, clipped by every ancestor's end
    bool shown = true; // false when it or an ancestor can never be active
    bool preserve = false; // xml:space="preserve" here or inherited
    bool italic = false;
    bool bold = false;
    std::optional<std::size_t> owner; // its TextOwner in the open p, once it holds text
};

struct Cue {
    std::int64_t begin_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
};

// The text of one cue, built from the pieces of a p shown at once: whitespace collapsed as XML
// text is shown (runs of spaces, tabs and line ends are one space, none at a line's ends) unless
// preserved, blank lines dropped since one would end the cue in SubRip.
class CueText {
public:
    void add(std::string_view bytes, const TextOwner& owner)
    {
        const Style style { owner.italic, owner.bold };
        for (const char c : bytes) {
            if (c == LINE_BREAK || (owner.preserve && c == '\n')) {
                m_pending_space = false;
                m_lines.emplace_back();
            } else if (owner.preserve) {
                if (c != '\r')
                    put(c, style);
            } else if (is_xml_space(c)) {
                m_pending_space = true;
            } else {
                put(c, style);
            }
        }
    }

    // The SubRip text, empty when nothing is shown.
    std::string finish() const
    {
        std::string out;
        Style open;
        for (const auto& line : m_lines) {
            const bool blank = std::all_of(line.begin(), line.end(),
                [](const Run& run) { return run.text.find_first_not_of(" \t") == std::string::npos; });
            if (blank)
                continue;
            if (!out.empty())
                out += '\n';
            for (const auto& run : line) {
                set_style(out, open, run.style);
                append_escaped(out, run.text);
            }
        }
        set_style(out, open, {});
        return out;
    }

private:
    struct Style {
        bool italic = false;
        bool bold = false;
        bool operator==(const Style&) const = default;
    };
    struct Run {
        Style style;
        std::string text;
    };

    void put(char c, Style style)
    {
        auto& line = m_lines.back();
        if (m_pending_space && !line.empty()) {
            // A space between two styles is styled only as both are, so no tag opens on it.
            const auto before = line.back().style;
            append(line, ' ', { before.italic && style.italic, before.bold && style.bold });
        }
        m_pending_space = false;
        append(line, c, style);
    }

    static void append(std::vector<Run>& line, char c, Style style)
    {
        if (line.empty() || line.back().style != style)
            line.push_back({ style, {} });
        line.back().text += c;
    }

    // Tags nest as <b><i>…</i></b>.
    static void set_style(std::string& out, Style& open, Style wanted)
    {
        if (open.italic && (!wanted.italic || open.bold != wanted.bold)) {
            out += "</i>";
            open.italic = false;
        }
        if (open.bold != wanted.bold) {
            out += open.bold ? "</b>" : "<b>";
            open.bold = wanted.bold;
        }
        if (wanted.italic && !open.italic) {
            out += "<i>";
            open.italic = true;
        }
    }

    // The file's text as libmpv shows it: FFmpeg's SubRip reader takes "<x…>" for a tag (unknown
    // ones are dropped) and a line holding "-->" for a new cue's timing; libass takes "{…}" for
    // an override block (hidden text), and "\N", "\n" and "\h" for breaks and spaces. A word
    // joiner after "<", "\" and "--" breaks each of these; "{" becomes libass's escape "\{",
    // with a word joiner too, since FFmpeg passes "{\" on as an override of its own.
    static void append_escaped(std::string& out, std::string_view text)
    {
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '<' || c == '\\') {
                out += c;
                out += WORD_JOINER;
            } else if (c == '{') {
                out += "\\{";
                out += WORD_JOINER;
            } else if (c == '-' && text.substr(at).starts_with("-->")) {
                out += "--";
                out += WORD_JOINER;
                ++at;
            } else {
                out += c;
            }
        }
    }

    std::vector<std::vector<Run>> m_lines { 1 };
    bool m_pending_space = false;
};

// The reader behind expat's handlers: one per document.
class TtmlReader {
public:
    explicit TtmlReader(XML_Parser parser)
        : m_parser(parser)
    {
    }

    [[nodiscard]] Result<std::string, TtmlError> read(std::string_view document);

    static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TtmlReader*>(data)->guarded([&](TtmlReader& reader) { reader.start(name, attributes); });
    }
    static void XMLCALL on_end(void* data, const XML_Char*)
    {
        static_cast<TtmlReader*>(data)->guarded([](TtmlReader& reader) { reader.end(); });
    }
    static void XMLCALL on_text(void* data, const XML_Char* text, int length)
    {
        static_cast<TtmlReader*>(data)->guarded([&](TtmlReader& reader) {
            reader.text(std::string_view(text, static_cast<std::size_t>(length)));
        });
    }
    // A DOCTYPE is where entities, an internal subset and an external DTD come from: none of
    // it is read, so no entity expands (a "billion laughs" stops here) and nothing is loaded.
    static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TtmlReader*>(data)->fail(TtmlError::DocumentType);
    }
    static void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
        const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<TtmlReader*>(data)->fail(TtmlError::DocumentType);
    }
    static int XMLCALL on_external_entity(
        XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<TtmlReader*>(XML_GetUserData(parser))->fail(TtmlError::DocumentType);
        return XML_STATUS_ERROR;
    }

private:
    // Handlers run inside expat's C frames, which nothing may be thrown through; after a
    // failure expat may still call a handler or two, which then do nothing.
    template <typename Body> void guarded(Body&& body) noexcept
    {
        if (m_error)
            return;
        try {
            body(*this);
        } catch (const std::bad_alloc&) {
            fail(TtmlError::TooLarge);
        } catch (const std::length_error&) {
            fail(TtmlError::TooLarge);
        }
    }

    void fail(TtmlError error)
    {
        if (!m_error)
            m_error = error;
        XML_StopParser(m_parser, XML_FALSE);
    }

    void start(const XML_Char* name, const XML_Char** pairs)
    {
        if (m_stack.size() >= MAX_TTML_DEPTH)
            return fail(TtmlError::TooDeep);
        const auto qualified = split_name(name);
        const auto read = attributes_of(pairs);
        if (m_stack.empty()) {
            if (qualified.local != "tt" || !is_ttml_namespace(qualified.space))
                return fail(TtmlError::NotTtml);
            m_saw_root = true;
            m_time_base = time_base_of(read);
            m_stack.push_back({ .role = Role::Root, .preserve = read.space == "preserve" });
            return;
        }
        const auto& parent = m_stack.back();
        Frame frame { .role = role_of(parent.role, qualified),
            .begin = parent.begin,
            .end = parent.end,
            .shown = parent.shown,
            .preserve = parent.preserve,
            .italic = parent.italic,
            .bold = parent.bold };
        if (read.space)
            frame.preserve = *read.space == "preserve" || (*read.space != "default" && parent.preserve);
        switch (frame.role) {
        case Role::Style:
            add_style(read);
            break;
        case Role::Body:
        case Role::Div:
        case Role::Paragraph:
        case Role::Span:
            set_times(frame, parent, read);
            set_emphasis(frame, read);
            break;
        case Role::Break:
            if (parent.shown && (parent.role == Role::Paragraph || parent.role == Role::Span))
                add_text(m_stack.back(), std::string_view(&LINE_BREAK, 1));
            break;
        case Role::Root:
        case Role::Head:
        case Role::Styling:
        case Role::Ignored:
            break;
        }
        if (frame.role == Role::Paragraph) {
            m_text.clear();
            m_owners.clear();
            m_segments.clear();
        }
        m_stack.push_back(frame);
    }

    void end()
    {
        const auto frame = m_stack.back();
        m_stack.pop_back();
        if (frame.role == Role::Paragraph && frame.shown)
            finish_paragraph(frame);
    }

    void text(std::string_view bytes)
    {
        auto& frame = m_stack.back();
        if (frame.shown && (frame.role == Role::Paragraph || frame.role == Role::Span))
            add_text(frame, bytes);
    }

    // The element's active interval, in the parent's: begin and end count from the parent's
    // begin, dur from the element's own, the earlier of end and dur ends it, and nothing ends
    // it after its parent. A time that cannot be read leaves the element unshown.
    void set_times(Frame& frame, const Frame& parent, const Attributes& read) const
    {
        const auto offset = [&](std::optional<std::string_view> text) -> std::optional<double> {
            return text ? time_of(*text, m_time_base) : std::optional(0.0);
        };
        const auto begin = offset(read.begin);
        const auto end = offset(read.end);
        const auto dur = offset(read.dur);
        if (!begin || !end || !dur) {
            frame.shown = false;
            return;
        }
        frame.begin = parent.begin + *begin;
        if (read.end)
            frame.end = std::min(frame.end, parent.begin + *end);
        if (read.dur)
            frame.end = std::min(frame.end, frame.begin + *dur);
        frame.shown = parent.shown && frame.begin < frame.end;
    }

    void set_emphasis(Frame& frame, const Attributes& read) const
    {
        Emphasis emphasis;
        int budget = MAX_STYLE_LOOKUPS;
        for (const auto reference : words_of(read.style.value_or(""))) {
            if (budget <= 0)
                break;
            overlay(emphasis, resolve_style(reference, 0, budget));
        }
        overlay(emphasis, read.emphasis);
        frame.italic = emphasis.italic.value_or(frame.italic);
        frame.bold = emphasis.bold.value_or(frame.bold);
    }

    // A style's italic and bold: those of the styles it refers to, in order, then its own.
    Emphasis resolve_style(std::string_view id, int depth, int& budget) const
    {
        const auto found = m_styles.find(id);
        if (found == m_styles.end() || depth >= MAX_STYLE_CHAIN || budget <= 0)
            return {};
        --budget;
        Emphasis emphasis;
        for (const auto& reference : found->second.references) {
            if (budget <= 0)
                break;
            overlay(emphasis, resolve_style(reference, depth + 1, budget));
        }
        overlay(emphasis, found->second.own);
        return emphasis;
    }

    void add_style(const Attributes& read)
    {
        if (!read.id || m_styles.size() >= MAX_STYLES)
            return;
        StyleRule rule { .own = read.emphasis };
        for (const auto reference : words_of(read.style.value_or("")))
            rule.references.emplace_back(reference);
        m_styles.emplace(std::string(trim_xml_space(*read.id)), std::move(rule));
    }

    void add_text(Frame& frame, std::string_view bytes)
    {
        if (!frame.owner) {
            frame.owner = m_owners.size();
            m_owners.push_back({ frame.begin, frame.end, frame.preserve, frame.italic, frame.bold });
        }
        if (m_segments.empty() || m_segments.back().owner != *frame.owner)
            m_segments.push_back({ *frame.owner, m_text.size() });
        m_text += bytes;
    }

    // The p's cues: one for each stretch of time in which the same text is shown.
    void finish_paragraph(const Frame& paragraph)
    {
        // With nothing above to end it, a p ends with the latest of its timed spans.
        double paragraph_end = paragraph.end;
        if (paragraph_end == UNRESOLVED) {
            paragraph_end = -1;
            for (const auto& owner : m_owners) {
                if (owner.end != UNRESOLVED)
                    paragraph_end = std::max(paragraph_end, owner.end);
            }
            if (paragraph_end < 0)
                return;
        }
        struct Interval {
            std::int64_t begin_ms = 0, end_ms = 0;
        };
        std::vector<Interval> times;
        std::vector<std::int64_t> bounds;
        for (const auto& owner : m_owners) {
            const Interval time { to_ms(owner.begin), to_ms(std::min(owner.end, paragraph_end)) };
            times.push_back(time);
            if (time.begin_ms < time.end_ms) {
                bounds.push_back(time.begin_ms);
                bounds.push_back(time.end_ms);
            }
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        if (bounds.size() < 2)
            return;
        // Within a stretch every piece is shown throughout or not at all.
        const auto shown_over = [&](std::int64_t from, std::int64_t to) {
            CueText text;
            for (std::size_t index = 0; index < m_segments.size(); ++index) {
                const auto& segment = m_segments[index];
                const auto& time = times[segment.owner];
                if (time.begin_ms < to && time.end_ms > from) {
                    const auto until
                        = index + 1 < m_segments.size() ? m_segments[index + 1].start : m_text.size();
                    text.add(std::string_view(m_text).substr(segment.start, until - segment.start),
                        m_owners[segment.owner]);
                }
            }
            return text.finish();
        };
        if (bounds.size() - 1 > MAX_STRETCHES)
            return add_cue(
                bounds.front(), bounds.back(), shown_over(bounds.front(), bounds.back()), m_cues.size());
        const auto first = m_cues.size();
        for (std::size_t index = 0; index + 1 < bounds.size() && !m_error; ++index)
            add_cue(bounds[index], bounds[index + 1], shown_over(bounds[index], bounds[index + 1]), first);
    }

    // Adds a cue, or lengthens the p's last one when it ends where this begins with the same
    // text.
    void add_cue(std::int64_t begin_ms, std::int64_t end_ms, std::string text, std::size_t paragraph_first)
    {
        m_rendered_bytes += text.size();
        if (m_rendered_bytes > MAX_RENDERED_BYTES)
            return fail(TtmlError::TooLarge);
        if (text.empty())
            return;
        if (m_cues.size() > paragraph_first && m_cues.back().end_ms == begin_ms
            && m_cues.back().text == text) {
            m_cues.back().end_ms = end_ms;
            return;
        }
        m_subrip_bytes += text.size() + CUE_FRAME_BYTES;
        if (m_cues.size() >= MAX_TTML_CUES || m_subrip_bytes > MAX_SUBTITLE_BYTES)
            return fail(TtmlError::TooLarge);
        m_cues.push_back({ begin_ms, end_ms, std::move(text) });
    }

    XML_Parser m_parser;
    std::optional<TtmlError> m_error;
    bool m_saw_root = false;
    TimeBase m_time_base;
    std::vector<Frame> m_stack;
    std::map<std::string, StyleRule, std::less<>> m_styles;
    // The open p: its text (LINE_BREAK for <br/>), who shows each piece, and the pieces.
    std::string m_text;
    std::vector<TextOwner> m_owners;
    std::vector<Segment> m_segments;
    std::vector<Cue> m_cues;
    std::size_t m_rendered_bytes = 0;
    std::size_t m_subrip_bytes = 0;
};

void write_time(std::string& out, std::int64_t ms)
{
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60,
        ms / 1000 % 60, ms % 1000);
}

Result<std::string, TtmlError> TtmlReader::read(std::string_view document)
{
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &on_start, &on_end);
    XML_SetCharacterDataHandler(m_parser, &on_text);
    XML_SetStartDoctypeDeclHandler(m_parser, &on_doctype);
    XML_SetEntityDeclHandler(m_parser, &on_entity);
    XML_SetExternalEntityRefHandler(m_parser, &on_external_entity);
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const auto status = XML_Parse(m_parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
    if (m_error)
        return std::unexpected(*m_error);
    if (status != XML_STATUS_OK || !m_saw_root)
        return std::unexpected(m_saw_root ? TtmlError::Broken : TtmlError::NotXml);
    if (m_cues.empty())
        return std::unexpected(TtmlError::NoCues);

    std::stable_sort(
        m_cues.begin(), m_cues.end(), [](const Cue& a, const Cue& b) { return a.begin_ms < b.begin_ms; });
    std::string out;
    out.reserve(m_subrip_bytes);
    for (std::size_t index = 0; index < m_cues.size(); ++index) {
        const auto& cue = m_cues[index];
        fmt::format_to(std::back_inserter(out), "{}{}\n", index == 0 ? "" : "\n", index + 1);
        write_time(out, cue.begin_ms);
        out += " --> ";
        write_time(out, cue.end_ms);
        out += '\n';
        out += cue.text;
        out += '\n';
    }
    if (out.size() > MAX_SUBTITLE_BYTES)
        return std::unexpected(TtmlError::TooLarge);
    return out;
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHolder = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

} // namespace

std::string_view ttml_error_text(TtmlError error)
{
    switch (error) {
    case TtmlError::NotXml:
        return "subtitle refused: not an XML document";
    case TtmlError::DocumentType:
        return "subtitle refused: the document declares a document type, which TTML does not";
    case TtmlError::NotTtml:
        return "subtitle refused: not a TTML document";
    case TtmlError::Broken:
        return "subtitle refused: the TTML document is broken or cut short";
    case TtmlError::TooDeep:
        return "subtitle refused: the TTML document nests too deeply";
    case TtmlError::TooLarge:
        return "subtitle refused: the TTML document holds more than a subtitle can";
    case TtmlError::NoCues:
        return "subtitle refused: the TTML document holds no timed text";
    }
    return "subtitle refused";
}

Result<std::string, TtmlError> ttml_to_subrip(std::string_view document)
{
    if (document.size() > MAX_SUBTITLE_BYTES)
        return std::unexpected(TtmlError::TooLarge);
    try {
        const ParserHolder parser { XML_ParserCreateNS(nullptr, NAME_SEPARATOR) };
        // An allocation failing is a document too large to read.
        if (!parser)
            return std::unexpected(TtmlError::TooLarge);
        TtmlReader reader(parser.get());
        return reader.read(document);
    } catch (const std::bad_alloc&) {
        return std::unexpected(TtmlError::TooLarge);
    }
}

} // namespace vexa::player
