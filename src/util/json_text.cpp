/*
 * Copies plain stretches whole and stops only at bytes JSON must escape; the lossy form tries the
 * strict one first and converts the text only after a refusal.
 */
#include "util/json_text.h"

#include <charconv>

#include "util/utf8.h"

namespace vexa::util {

bool append_json_string(std::string& out, std::string_view text)
{
    if (!is_valid_utf8(text))
        return false;
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flushes the plain run before its escape: for a"b the quote at i = 1 writes a, then \",
        // and b follows after the loop.
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
            break;
        }
    }
    out.append(text.substr(plain_from));
    out += '"';
    return true;
}

void append_json_string_lossy(std::string& out, std::string_view text)
{
    if (!append_json_string(out, text))
        (void)append_json_string(out, to_valid_utf8(text));
}

void append_json_int(std::string& out, std::int64_t value)
{
    // The longest value, the minimum, takes 20 characters with its sign, so to_chars cannot run
    // out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace vexa::util
