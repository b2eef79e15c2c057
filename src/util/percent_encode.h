// Percent-encoding of one piece of a URL path: the unreserved ASCII bytes (letters, digits,
// "-", ".", "_", "~") stay, every other byte becomes "%" and two upper-case hex digits. Pure;
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace vexa::util {

inline std::string percent_encode(std::string_view text)
{
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

} // namespace vexa::util
