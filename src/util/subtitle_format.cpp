#include "util/subtitle_format.h"

#include <array>
#include <cstddef>
#include <string>

#include "util/xml_space.h"

namespace vexa::util {

namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
// The probes look at the first lines only; the first few kilobytes hold them.
constexpr std::size_t HEAD_BYTES = 4096;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The text after a UTF-8 byte-order mark, the only one the WebVTT and MicroDVD probes skip.
std::string_view after_utf8_mark(std::string_view bytes)
{
    if (bytes.starts_with(UTF8_MARK))
        bytes.remove_prefix(UTF8_MARK.size());
    return bytes.substr(0, HEAD_BYTES);
}

// The start of the text as libavformat's text reader hands it to the SubRip and ASS probes:
// UTF-8 without its mark, or UTF-16 of either order turned into bytes. Only the ASCII
// structure of the first lines is read, so a UTF-16 unit outside ASCII becomes "?".
std::string text_head(std::string_view bytes)
{
    const bool little = bytes.starts_with("\xFF\xFE");
    if (!little && !bytes.starts_with("\xFE\xFF"))
        return std::string(after_utf8_mark(bytes));
    std::string text;
    for (std::size_t at = 2; at + 1 < bytes.size() && text.size() < HEAD_BYTES; at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        const unsigned unit = little ? first | (second << 8) : (first << 8) | second;
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

std::string_view skip_line_ends(std::string_view text)
{
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    return text;
}

// The next line without its end ("\n", "\r\n" or a lone "\r"); the text moves past it.
std::string_view take_line(std::string_view& text)
{
    const auto end = text.find_first_of("\r\n");
    const auto line = text.substr(0, end);
    if (end == std::string_view::npos) {
        text = {};
        return line;
    }
    text.remove_prefix(end);
    while (!text.empty() && text.front() == '\r')
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '\n')
        text.remove_prefix(1);
    return line;
}

bool take_digits(std::string_view& text)
{
    std::size_t count = 0;
    while (count < text.size() && is_digit(text[count]))
        ++count;
    text.remove_prefix(count);
    return count > 0;
}

bool take_char(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

void skip_blanks(std::string_view& text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
}

// "00:00:01,500" (or with "."), hours of any length.
bool take_time(std::string_view& text)
{
    return take_digits(text) && take_char(text, ':') && take_digits(text) && take_char(text, ':')
        && take_digits(text) && (take_char(text, ',') || take_char(text, '.')) && take_digits(text);
}

// "00:00:01,500 --> 00:00:04,000", maybe followed by position fields.
bool is_timing_line(std::string_view line)
{
    skip_blanks(line);
    if (!take_time(line))
        return false;
    skip_blanks(line);
    if (!line.starts_with("-->"))
        return false;
    line.remove_prefix(3);
    skip_blanks(line);
    return take_time(line);
}

bool is_cue_number(std::string_view line)
{
    if (!take_digits(line))
        return false;
    skip_blanks(line);
    return line.empty();
}

// The first cue: its number and then its timing, or the timing alone.
bool is_subrip(std::string_view bytes)
{
    const std::string head = text_head(bytes);
    std::string_view text = skip_line_ends(head);
    const auto first = take_line(text);
    if (is_timing_line(first))
        return true;
    return is_cue_number(first) && is_timing_line(take_line(text));
}

bool is_webvtt(std::string_view bytes)
{
    std::string_view text = after_utf8_mark(bytes);
    if (!text.starts_with("WEBVTT"))
        return false;
    text.remove_prefix(6);
    return text.empty() || text.front() == '\n' || text.front() == '\r' || is_blank(text.front());
}

bool is_ass(std::string_view bytes)
{
    const std::string head = text_head(bytes);
    return skip_line_ends(head).starts_with("[Script Info]");
}

// Three lines of "{start}{end}text" (the end may be empty), or the "{DEFAULT}{}" style line:
// libavformat takes a MicroDVD file only when its first three lines read so.
bool is_microdvd(std::string_view bytes)
{
    std::string_view text = after_utf8_mark(bytes);
    for (int line = 0; line < 3; ++line) {
        if (text.starts_with("{DEFAULT}{}")) {
            text.remove_prefix(11);
        } else {
            if (!take_char(text, '{') || !take_digits(text) || !take_char(text, '}') || !take_char(text, '{'))
                return false;
            (void)take_digits(text);
            if (!take_char(text, '}'))
                return false;
        }
        // Something (the text, or at least the line's end) follows the frames.
        if (text.empty())
            return false;
        (void)take_line(text);
    }
    return true;
}

bool is_xml_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-'
        || c == '.';
}

void skip_xml_space(std::string_view& text)
{
    while (!text.empty() && is_xml_space(text.front()))
        text.remove_prefix(1);
}

// A document whose root element is "tt" (or "prefix:tt"), after the XML declaration, comments
// and processing instructions. A document type declaration is not taken: TTML has none, and it
// is where entities that expand without end are declared.
bool is_ttml(std::string_view bytes)
{
    std::string_view text = after_utf8_mark(bytes);
    for (;;) {
        skip_xml_space(text);
        if (text.starts_with("<?")) {
            const auto end = text.find("?>");
            if (end == std::string_view::npos)
                return false;
            text.remove_prefix(end + 2);
        } else if (text.starts_with("<!--")) {
            const auto end = text.find("-->", 4);
            if (end == std::string_view::npos)
                return false;
            text.remove_prefix(end + 3);
        } else {
            break;
        }
    }
    if (!take_char(text, '<'))
        return false;
    std::size_t name_end = 0;
    while (name_end < text.size() && (is_xml_name_char(text[name_end]) || text[name_end] == ':'))
        ++name_end;
    std::string_view name = text.substr(0, name_end);
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    if (name != "tt" || name_end == text.size())
        return false;
    const char after = text[name_end];
    return after == '>' || after == '/' || is_xml_space(after);
}

// Segments of a Presentation Graphic Stream, the whole file through: "PG", two time stamps,
// a known segment type and the length of its data.
bool is_pgs(std::string_view bytes)
{
    constexpr std::size_t HEADER_BYTES = 13;
    constexpr std::array<unsigned char, 5> SEGMENT_TYPES = { 0x14, 0x15, 0x16, 0x17, 0x80 };
    std::size_t at = 0;
    std::size_t segments = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < HEADER_BYTES || bytes[at] != 'P' || bytes[at + 1] != 'G')
            return false;
        const auto type = static_cast<unsigned char>(bytes[at + 10]);
        bool known = false;
        for (const auto each : SEGMENT_TYPES)
            known = known || each == type;
        if (!known)
            return false;
        const std::size_t length
            = (static_cast<unsigned char>(bytes[at + 11]) << 8) | static_cast<unsigned char>(bytes[at + 12]);
        if (bytes.size() - at - HEADER_BYTES < length)
            return false;
        at += HEADER_BYTES + length;
        ++segments;
    }
    // A display set is at least its composition and its end.
    return segments >= 2;
}

bool is_blank_line(std::string_view line)
{
    skip_blanks(line);
    return line.empty();
}

} // namespace

std::optional<std::string> numbered_subrip(std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return std::nullopt;
    const std::string_view mark = bytes.starts_with(UTF8_MARK) ? UTF8_MARK : std::string_view();
    std::string_view text = bytes.substr(mark.size());
    const auto first_end = text.find_first_of("\r\n");
    const std::string_view line_end
        = first_end != std::string_view::npos && text.substr(first_end).starts_with("\r\n") ? "\r\n" : "\n";

    std::string out(mark);
    out.reserve(bytes.size() + 64);
    bool changed = false;
    // Whether the line before was blank, or there was none: a timing line there starts a cue
    // without its number (after a number, the line before is not blank).
    bool after_blank = true;
    std::size_t cue = 0;
    while (!text.empty()) {
        const std::string_view rest = text;
        const auto line = take_line(text);
        const bool timing = is_timing_line(line);
        if (timing)
            ++cue;
        if (timing && after_blank) {
            out += std::to_string(cue);
            out += line_end;
            changed = true;
        }
        out += rest.substr(0, rest.size() - text.size());
        after_blank = is_blank_line(line);
    }
    if (!changed)
        return std::nullopt;
    return out;
}

std::optional<SubtitleFormat> subtitle_format(std::string_view bytes)
{
    if (is_subrip(bytes))
        return SubtitleFormat::SubRip;
    if (is_webvtt(bytes))
        return SubtitleFormat::WebVtt;
    if (is_ass(bytes))
        return SubtitleFormat::Ass;
    if (is_microdvd(bytes))
        return SubtitleFormat::MicroDvd;
    if (is_ttml(bytes))
        return SubtitleFormat::Ttml;
    if (is_pgs(bytes))
        return SubtitleFormat::Pgs;
    return std::nullopt;
}

} // namespace vexa::util
