#include "diagnostics/known_secrets.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diagnostics/redact.h"
#include "util/guarded.h"
#include "util/percent_decode.h"
#include "util/percent_encode.h"

namespace vexa::diagnostics {
namespace {

constexpr std::string_view MASK = "***";

// A multi-pattern matcher over bytes (Aho-Corasick): one pass over a text finds every
// occurrence of every spelling of every secret, however many secrets there are.
class Matcher {
public:
    explicit Matcher(const std::vector<std::string>& patterns)
    {
        m_nodes.emplace_back();
        for (const auto& pattern : patterns)
            add(pattern);
        link();
    }

    // Calls found(end, length) for the longest pattern ending at each position where one ends.
    template <typename Found>
    void scan(std::string_view text, Found&& found) const
    {
        std::int32_t node = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            node = step(node, static_cast<unsigned char>(text[i]));
            if (const std::uint32_t length = m_nodes[node].longest; length != 0)
                found(i + 1, length);
        }
    }

private:
    struct Node {
        // Children sorted by their byte.
        std::vector<std::pair<unsigned char, std::int32_t>> next;
        std::int32_t fail = 0;
        // The longest pattern that ends here, this node's own or one of its suffixes'.
        std::uint32_t longest = 0;
    };

    std::int32_t child(std::int32_t node, unsigned char byte) const
    {
        const auto& next = m_nodes[node].next;
        const auto at = std::lower_bound(
            next.begin(), next.end(), byte, [](const auto& edge, unsigned char b) { return edge.first < b; });
        return at != next.end() && at->first == byte ? at->second : -1;
    }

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

    void add(std::string_view pattern)
    {
        std::int32_t node = 0;
        for (const char ch : pattern) {
            const auto byte = static_cast<unsigned char>(ch);
            std::int32_t to = child(node, byte);
            if (to < 0) {
                to = static_cast<std::int32_t>(m_nodes.size());
                m_nodes.emplace_back();
                auto& next = m_nodes[node].next;
                next.insert(std::lower_bound(next.begin(), next.end(), byte,
                                [](const auto& edge, unsigned char b) { return edge.first < b; }),
                    { byte, to });
            }
            node = to;
        }
        m_nodes[node].longest = std::max<std::uint32_t>(m_nodes[node].longest, pattern.size());
    }

    // Failure links breadth first, so that a node's suffixes are done before it.
    void link()
    {
        std::vector<std::int32_t> queue;
        for (const auto& [byte, to] : m_nodes[0].next)
            queue.push_back(to);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::int32_t node = queue[head];
            for (const auto& [byte, to] : m_nodes[node].next) {
                std::int32_t fail = m_nodes[node].fail;
                std::int32_t target = -1;
                for (;;) {
                    target = child(fail, byte);
                    if (target >= 0 || fail == 0)
                        break;
                    fail = m_nodes[fail].fail;
                }
                m_nodes[to].fail = target >= 0 && target != to ? target : 0;
                m_nodes[to].longest = std::max(m_nodes[to].longest, m_nodes[m_nodes[to].fail].longest);
                queue.push_back(to);
            }
        }
    }

    std::vector<Node> m_nodes;
};

// What every reader shares, built anew whenever a secret comes or goes.
struct Snapshot {
    Matcher matcher;
    // Each secret percent-decoded, for the parts a stream's name may be.
    std::vector<std::string> decoded;
};

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text as a JSON string holds it, without the quotes.
std::string json_escaped(std::string_view text, bool escape_slash)
{
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\' || (ch == '/' && escape_slash)) {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string replaced(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
        out.append(text.substr(copied, at - copied));
        out.append(to);
        copied = at + from.size();
    }
    out.append(text.substr(copied));
    return out;
}

// The spellings a secret is searched for. Texts are searched as they stand and percent-decoded,
// once and more times over, so that any encoding of the value is found by the value itself.
std::vector<std::string> spellings(std::string_view value)
{
    const std::string decoded = util::percent_decode(value);
    std::vector<std::string> out = { std::string(value), decoded };
    // A form's encoding writes a space as "+".
    if (decoded.find(' ') != std::string::npos) {
        out.push_back(replaced(decoded, " ", "+"));
        out.push_back(replaced(util::percent_encode(decoded), "%20", "+"));
    }
    for (const bool slash : { false, true }) {
        out.push_back(json_escaped(decoded, slash));
        out.push_back(json_escaped(value, slash));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool worth_keeping(std::string_view value)
{
    if (value.size() > MAX_KNOWN_SECRET_BYTES)
        return false;
    const std::string decoded = util::percent_decode(value);
    // A value that is all mask ("***", "****") is what masking left, not a secret.
    if (decoded.find_first_not_of('*') == std::string::npos)
        return false;
    return code_points(decoded) >= MIN_KNOWN_SECRET_CHARS;
}

// The secrets, least recently told first.
struct KnownSet {
    std::list<std::string> order;
    std::unordered_map<std::string_view, std::list<std::string>::iterator> index;
};

util::Guarded<KnownSet> s_known;
std::atomic<std::shared_ptr<const Snapshot>> s_snapshot;

// Under the set's lock, so that snapshots are published in the order of the changes.
void publish(const KnownSet& known)
{
    if (known.order.empty()) {
        s_snapshot.store(nullptr);
        return;
    }
    std::vector<std::string> patterns, decoded;
    for (const auto& value : known.order) {
        for (auto& spelling : spellings(value))
            patterns.push_back(std::move(spelling));
        decoded.push_back(util::percent_decode(value));
    }
    s_snapshot.store(std::make_shared<const Snapshot>(Snapshot { Matcher(patterns), std::move(decoded) }));
}

struct Span {
    std::size_t begin = 0, end = 0;
};

// How many times over a text is decoded: an address inside another's query, inside a third's.
constexpr int MAX_DECODINGS = 3;

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Adds the occurrences in the text percent-decoded, mapped back to the bytes they were decoded
// from. Decoded byte i of a level came from the original bytes [from[i], from[i + 1]); each level
// decodes the one before, for addresses encoded inside addresses.
void decoded_occurrences(const Matcher& matcher, std::string_view text, std::vector<Span>& spans)
{
    std::string level(text);
    std::vector<std::size_t> from(text.size() + 1);
    for (std::size_t i = 0; i <= text.size(); ++i)
        from[i] = i;
    for (int depth = 0; depth < MAX_DECODINGS && level.find('%') != std::string::npos; ++depth) {
        std::string decoded;
        std::vector<std::size_t> decoded_from;
        decoded.reserve(level.size());
        decoded_from.reserve(level.size() + 1);
        for (std::size_t i = 0; i < level.size();) {
            decoded_from.push_back(from[i]);
            if (level[i] == '%' && i + 2 < level.size() && is_hex(level[i + 1]) && is_hex(level[i + 2])) {
                decoded.push_back(static_cast<char>(hex_value(level[i + 1]) * 16 + hex_value(level[i + 2])));
                i += 3;
            } else {
                decoded.push_back(level[i]);
                ++i;
            }
        }
        if (decoded.size() == level.size())
            break;
        decoded_from.push_back(text.size());
        level = std::move(decoded);
        from = std::move(decoded_from);
        matcher.scan(level,
            [&](std::size_t end, std::size_t length) { spans.push_back({ from[end - length], from[end] }); });
    }
}

// The occurrences in the text as it stands and in the text percent-decoded (mapped back to
// the bytes they were decoded from), merged where they touch or overlap.
std::vector<Span> occurrences(const Matcher& matcher, std::string_view text)
{
    std::vector<Span> spans;
    matcher.scan(text, [&](std::size_t end, std::size_t length) { spans.push_back({ end - length, end }); });
    if (text.find('%') != std::string_view::npos)
        decoded_occurrences(matcher, text, spans);
    if (spans.empty())
        return spans;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged = { spans.front() };
    for (const Span& span : spans) {
        if (span.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}

} // namespace

void remember_secret(std::string_view value)
{
    if (!worth_keeping(value))
        return;
    s_known.with_lock([&](KnownSet& known) {
        if (const auto found = known.index.find(value); found != known.index.end()) {
            // Told again: the last to be forgotten. The matcher's patterns are the same.
            known.order.splice(known.order.end(), known.order, found->second);
            return;
        }
        known.order.emplace_back(value);
        known.index.emplace(known.order.back(), std::prev(known.order.end()));
        while (known.order.size() > MAX_KNOWN_SECRETS) {
            known.index.erase(known.order.front());
            known.order.pop_front();
        }
        publish(known);
    });
}

void remember_address_secrets(std::string_view address)
{
    for (const auto& part : secrets_in(address)) {
        remember_secret(part);
        // A user part holds the user's name and password: either may be named on its own.
        if (const auto colon = part.find(':'); colon != std::string::npos) {
            remember_secret(std::string_view(part).substr(0, colon));
            remember_secret(std::string_view(part).substr(colon + 1));
        }
    }
}

std::optional<std::string> mask_known_secrets(std::string_view text)
{
    const std::shared_ptr<const Snapshot> snapshot = s_snapshot.load();
    if (!snapshot || text.empty())
        return std::nullopt;
    const std::vector<Span> spans = occurrences(snapshot->matcher, text);
    if (spans.empty())
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Span& span : spans) {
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
    auto named = [&](const std::string& secret) {
        if (secret.find(name) != std::string::npos)
            return true;
        // The name starts behind a "/" of the secret and runs on with the rest of the address.
        for (std::size_t slash = secret.find('/'); slash != std::string::npos; slash = secret.find('/', slash + 1)) {
            const std::string_view tail = std::string_view(secret).substr(slash + 1);
            if (code_points(tail) >= MIN_KNOWN_SECRET_CHARS && name.starts_with(tail))
                return true;
        }
        return false;
    };
    return std::any_of(snapshot->decoded.begin(), snapshot->decoded.end(), named);
}

void forget_known_secrets_for_testing()
{
    s_known.with_lock([](KnownSet& known) {
        known.index.clear();
        known.order.clear();
        publish(known);
    });
}

} // namespace vexa::diagnostics
