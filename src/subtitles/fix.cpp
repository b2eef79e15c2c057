/*
 * Decodes HTML character references in the raw bytes of a subtitle file and reports nothing when
 * the result equals the input. A cheap scan first turns away files without a possible reference.
 * Valid UTF-8 then goes through the table of named references and after that through the numeric
 * decoder, while other bytes get only the table's ASCII replacements, since inserting UTF-8
 * sequences would mix two encodings. The functions share no state; each works on the text it is
 * handed.
 */
#include "subtitles/fix.h"

#include <cstdint>

#include "util/utf8.h"

namespace vexa::subtitles {
namespace {

// One named reference with its two replacements. An empty byte_form deletes the reference, as for
// the direction marks, which have no ASCII counterpart.
struct Reference {
    std::string_view name;
    std::string_view text_form; // for valid UTF-8
    std::string_view byte_form; // ASCII only, for anything else
};

// In this order: "&amp;" must follow "&nbsp;" so that "&amp;nbsp;" stays a reference in text.
constexpr Reference REFERENCES[] = {
    { "&rlm;", "\xE2\x80\x8F", "" },
    { "&lrm;", "\xE2\x80\x8E", "" },
    { "&nbsp;", "\xC2\xA0", " " },
    { "&amp;", "&", "&" },
    { "&quot;", "\"", "\"" },
    { "&apos;", "'", "'" },
    { "&#39;", "'", "'" },
};

constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An "&" followed by "#" or a letter: without one there is nothing to repair.
bool may_hold_reference(std::string_view bytes)
{
    // "salt & pepper" holds no candidate, while "Q&A" passes and is sorted out later by the
    // comparison with the input. In UTF-16 text a zero byte separates "&" from an ASCII letter, so
    // such a reference is not seen here.
    for (std::size_t at = bytes.find('&'); at != std::string_view::npos; at = bytes.find('&', at + 1)) {
        if (at + 1 < bytes.size() && (bytes[at + 1] == '#' || is_ascii_letter(bytes[at + 1])))
            return true;
    }
    return false;
}

// Replaces in a single pass: inserted text is not searched again, so "&amp;amp;" becomes "&amp;"
// and not "&". The name in `from` must not be empty, or the loop would not advance.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    std::size_t at = text.find(from);
    if (at == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (; at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

int digit_value(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code point of a numeric reference's body (between "&#" and ";"), or nothing.
std::optional<std::uint32_t> reference_value(std::string_view body)
{
    // The limit of 8 counts the "x" and "+" too. The largest values that fit, 99999999 in decimal
    // and 0xFFFFFFF in hex, stay within 32 bits, so the loop below cannot overflow.
    if (body.empty() || body.size() > 8)
        return std::nullopt;
    const bool hex = body.front() == 'x' || body.front() == 'X';
    if (hex)
        body.remove_prefix(1);
    if (body.starts_with('+'))
        body.remove_prefix(1);
    // Catches a body that was only "x", "+" or "x+"; without this it would decode to 0.
    if (body.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : body) {
        const int digit = digit_value(c, hex);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit); // at most 8 digits: fits
    }
    // "<" and ">" would turn text into markup the player reads as tags.
    if (value == 60 || value == 62 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return std::nullopt;
    return value;
}

// Expects a code point that reference_value has let through, with no surrogate and nothing above
// 0x10FFFF. For 233 (0xE9) the two-byte branch writes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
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

std::string decode_numeric_references(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (true) {
        const auto at = text.find("&#");
        if (at == std::string_view::npos) {
            out.append(text);
            return out;
        }
        out.append(text.substr(0, at));
        // The "&#" is consumed before its body is judged and written back if the body is refused,
        // so the scan always moves on. "&#&#65;" becomes "&#A": the first body, "&#65", is no
        // number, and the second is.
        text.remove_prefix(at + 2);
        const auto semicolon = text.find(';');
        const auto value
            = semicolon == std::string_view::npos ? std::nullopt : reference_value(text.substr(0, semicolon));
        if (value) {
            append_utf8(out, *value);
            text.remove_prefix(semicolon + 1);
        } else {
            out.append("&#");
        }
    }
}

} // namespace

std::optional<std::string> fix_subtitle_text(std::string_view bytes)
{
    if (bytes.size() < 2 || !may_hold_reference(bytes))
        return std::nullopt;
    const bool has_bom = bytes.size() >= 3 && bytes.starts_with(BOM);
    const std::string_view text = has_bom ? bytes.substr(BOM.size()) : bytes;
    std::string out;
    if (util::is_valid_utf8(text)) {
        std::string repaired(text);
        for (const auto& reference : REFERENCES)
            replace_all(repaired, reference.name, reference.text_form);
        // Runs after the table, so a reference uncovered by "&amp;" is decoded as well:
        // "&amp;#233;" turns into "&#233;" and then into the letter.
        if (repaired.find("&#") != std::string::npos)
            repaired = decode_numeric_references(repaired);
        out = has_bom ? std::string(BOM) + repaired : std::move(repaired);
    } else {
        // Numeric references stay as they are here, because the encoding their code points would
        // have to be written in is not known.
        out = std::string(bytes);
        for (const auto& reference : REFERENCES)
            replace_all(out, reference.name, reference.byte_form);
    }
    if (out == bytes)
        return std::nullopt;
    return out;
}

} // namespace vexa::subtitles
