/*
 * Checks JSON grammar in one forward pass without building values. A cursor class consumes single
 * tokens, while the driving function keeps a stack of open containers and a state saying what may
 * come next. A token that fails ends the whole check as Unsure, so the cursor is never rewound.
 * The stack lives on the heap, so nesting does not deepen the call stack.
 */
#include "util/json_quick_check.h"

#include <optional>
#include <vector>

#include "util/json_escape.h"

namespace vexa::util {
namespace {

// Numbers longer than this, or with an exponent, might overflow a double, which the library
// refuses: they are left to it.
constexpr std::size_t PLAIN_NUMBER_DIGITS = 300;

// A cursor over the text, which it views and does not own. The token readers expect the caller to
// have peeked at the first character; on true they leave the cursor just past the token, on false
// its position has no further use.
class Scanner {
public:
    explicit Scanner(std::string_view text)
        : m_text(text)
    {
    }

    bool at_end() const { return m_at >= m_text.size(); }
    // The '\0' given at the end starts no token and matches no punctuation, so truncated text
    // falls into the Unsure branches without separate end tests.
    char peek() const { return at_end() ? '\0' : m_text[m_at]; }
    void skip() { ++m_at; }

    void skip_white_space()
    {
        while (!at_end()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_at;
        }
    }

    bool literal(std::string_view word)
    {
        // substr shortens its result near the end of the text, so a cut-off "tru" compares unequal
        // instead of reading past the end.
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // At the opening quote.
    bool string()
    {
        ++m_at;
        while (!at_end()) {
            // Taken as unsigned so that UTF-8 bytes from 0x80 up don't look negative and get
            // refused as control characters below.
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++m_at;
                continue;
            }
            if (!escape())
                return false;
        }
        return false;
    }

    // At a minus sign or a digit.
    bool number()
    {
        const std::size_t start = m_at;
        if (peek() == '-')
            skip();
        // A leading zero stands alone: for "01" this reads the 0, and the 1 left over is then
        // neither a comma nor a closer, which makes the text Unsure.
        if (peek() == '0') {
            skip();
        } else if (is_digit(peek())) {
            while (is_digit(peek()))
                skip();
        } else {
            return false;
        }
        if (peek() == '.') {
            skip();
            if (!is_digit(peek()))
                return false;
            while (is_digit(peek()))
                skip();
        }
        if (peek() == 'e' || peek() == 'E')
            return false;
        // The length counts the sign and the point too: "-12.5" is 5.
        return m_at - start <= PLAIN_NUMBER_DIGITS;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // At the backslash.
    bool escape()
    {
        if (m_at + 1 >= m_text.size())
            return false;
        switch (m_text[m_at + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            m_at += 2;
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        const auto unit = json_escape_code_unit(m_text, m_at);
        // A low surrogate here has no high one before it, since a valid pair is consumed whole
        // below.
        if (!unit || is_low_surrogate(unit))
            return false;
        if (!is_high_surrogate(unit)) {
            m_at += 6;
            return true;
        }
        // A high surrogate takes the low one after it.
        if (!is_low_surrogate(json_escape_code_unit(m_text, m_at + 6)))
            return false;
        m_at += 12;
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

// Value and Key are entered with white space already skipped; AfterValue skips its own. For
// {"a":[1]} the stack grows to '{', '[', the 1 leads to AfterValue, and the two closers pop it
// empty at the end of the text, giving WellFormed.
JsonCheck quick_json_check(std::string_view text, std::size_t max_depth)
{
    Scanner scan(text);
    std::vector<char> open; // '{' or '[' for each container entered
    enum class Next { Value, Key, AfterValue };
    Next next = Next::Value;
    scan.skip_white_space();
    while (true) {
        switch (next) {
        case Next::Value: {
            const char c = scan.peek();
            if (c == '{' || c == '[') {
                // Tested before the push, so max_depth containers may be open at once and one more
                // gives Unsure.
                if (open.size() >= max_depth)
                    return JsonCheck::Unsure;
                open.push_back(c);
                scan.skip();
                scan.skip_white_space();
                // An empty container is closed here because Value and Key don't accept a closer.
                // That is also what turns down "[1,]": after the comma a value must follow.
                if (scan.peek() == (c == '{' ? '}' : ']')) {
                    open.pop_back();
                    scan.skip();
                    next = Next::AfterValue;
                } else {
                    next = c == '{' ? Next::Key : Next::Value;
                }
                continue;
            }
            // Stays false when the character starts no known token, such as a stray closer or the
            // end of the text.
            bool read = false;
            if (c == '"')
                read = scan.string();
            else if (c == 't')
                read = scan.literal("true");
            else if (c == 'f')
                read = scan.literal("false");
            else if (c == 'n')
                read = scan.literal("null");
            else if (c == '-' || (c >= '0' && c <= '9'))
                read = scan.number();
            if (!read)
                return JsonCheck::Unsure;
            next = Next::AfterValue;
            continue;
        }
        case Next::Key:
            if (scan.peek() != '"' || !scan.string())
                return JsonCheck::Unsure;
            scan.skip_white_space();
            if (scan.peek() != ':')
                return JsonCheck::Unsure;
            scan.skip();
            scan.skip_white_space();
            next = Next::Value;
            continue;
        case Next::AfterValue:
            scan.skip_white_space();
            // With no container open the top-level value is complete, and anything but white space
            // after it, as in "1 2", is Unsure.
            if (open.empty())
                return scan.at_end() ? JsonCheck::WellFormed : JsonCheck::Unsure;
            if (scan.peek() == ',') {
                scan.skip();
                scan.skip_white_space();
                next = open.back() == '{' ? Next::Key : Next::Value;
            } else if (scan.peek() == (open.back() == '{' ? '}' : ']')) {
                scan.skip();
                // The state stays AfterValue, since the closed container is itself a finished
                // value of the one around it.
                open.pop_back();
            } else {
                return JsonCheck::Unsure;
            }
            continue;
        }
    }
}

} // namespace vexa::util
