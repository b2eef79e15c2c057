#include "diagnostics/known_secrets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/ascii_case.h"
#include "util/guarded.h"
#include "util/percent_decode.h"
#include "util/percent_encode.h"

namespace vexa::diagnostics {
namespace {

constexpr std::string_view MASK = "***";

// An address longer than this is no address a player or a service is given.
constexpr std::size_t MAX_ADDRESS_BYTES = 64 * 1024;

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

    // Calls found(end, length) for every pattern ending at each position.
    template <typename Found>
    void scan(std::string_view text, Found&& found) const
    {
        std::int32_t node = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            node = step(node, static_cast<unsigned char>(text[i]));
            for (std::int32_t at = m_nodes[node].length != 0 ? node : m_nodes[node].output; at > 0;
                 at = m_nodes[at].output)
                found(i + 1, m_nodes[at].length);
        }
    }

private:
    struct Node {
        // Children sorted by their byte.
        std::vector<std::pair<unsigned char, std::int32_t>> next;
        std::int32_t fail = 0;
        // The length of the pattern that ends here, if one does, and the nearest suffix of this
        // node where another ends (0 for none).
        std::uint32_t length = 0;
        std::int32_t output = 0;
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
        m_nodes[node].length = static_cast<std::uint32_t>(pattern.size());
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
                const std::int32_t suffix = target >= 0 && target != to ? target : 0;
                m_nodes[to].fail = suffix;
                m_nodes[to].output = m_nodes[suffix].length != 0 ? suffix : m_nodes[suffix].output;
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

// The secrets of each origin, least recently told first.
struct KnownSet {
    using Order = std::list<std::string>;
    struct Place {
        SecretOrigin origin = SecretOrigin::Stored;
        Order::iterator at;
    };
    std::array<Order, 2> orders;
    std::unordered_map<std::string_view, Place> index;

    Order& order(SecretOrigin origin) { return orders[origin == SecretOrigin::Stored ? 0 : 1]; }

    // Forgets the least recently told of an origin beyond its bound; whether any went.
    bool trim(SecretOrigin origin)
    {
        auto& kept = order(origin);
        const bool over = kept.size() > MAX_KNOWN_SECRETS;
        while (kept.size() > MAX_KNOWN_SECRETS) {
            index.erase(kept.front());
            kept.pop_front();
        }
        return over;
    }
};

util::Guarded<KnownSet> s_known;
std::atomic<std::shared_ptr<const Snapshot>> s_snapshot;

// Under the set's lock, so that snapshots are published in the order of the changes.
void publish(const KnownSet& known)
{
    if (known.index.empty()) {
        s_snapshot.store(nullptr);
        return;
    }
    std::vector<std::string> patterns, decoded;
    for (const auto& order : known.orders) {
        for (const auto& value : order) {
            for (auto& spelling : spellings(value))
                patterns.push_back(std::move(spelling));
            decoded.push_back(util::percent_decode(value));
        }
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

// Whether the byte may continue a word: a secret counts only where it stands on its own, so that
// the password "pass" leaves "password" and the user "user" leaves "username".
bool is_word_byte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_'
        || b >= 0x80;
}

// The occurrences the matcher found in a text that stand on their own: at the text's edges, beside
// a byte that is no word's, or beside another occurrence (a secret written twice over).
std::vector<Span> standing_alone(std::string_view scanned, std::vector<Span> found)
{
    std::vector<std::size_t> begins, ends;
    for (const Span& span : found) {
        begins.push_back(span.begin);
        ends.push_back(span.end);
    }
    std::sort(begins.begin(), begins.end());
    std::sort(ends.begin(), ends.end());
    std::erase_if(found, [&](const Span& span) {
        const bool starts = span.begin == 0 || !is_word_byte(scanned[span.begin - 1])
            || !is_word_byte(scanned[span.begin]) || std::binary_search(ends.begin(), ends.end(), span.begin);
        const bool ends_alone = span.end == scanned.size() || !is_word_byte(scanned[span.end])
            || !is_word_byte(scanned[span.end - 1])
            || std::binary_search(begins.begin(), begins.end(), span.end);
        return !starts || !ends_alone;
    });
    return found;
}

std::vector<Span> scan_alone(const Matcher& matcher, std::string_view scanned)
{
    std::vector<Span> found;
    matcher.scan(scanned, [&](std::size_t end, std::size_t length) {
        found.push_back({ end - length, end });
    });
    return found.empty() ? found : standing_alone(scanned, std::move(found));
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
        for (const Span& span : scan_alone(matcher, level))
            spans.push_back({ from[span.begin], from[span.end] });
    }
}

// The occurrences in the text as it stands and in the text percent-decoded (mapped back to
// the bytes they were decoded from), merged where they touch or overlap.
std::vector<Span> occurrences(const Matcher& matcher, std::string_view text)
{
    std::vector<Span> spans = scan_alone(matcher, text);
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
    if (query_start == rest.size() || rest[query_start] != '?')
        return;
    const std::string_view query
        = rest.substr(query_start + 1, rest.find('#', query_start) - query_start - 1);
    for (const std::string_view pair : split(query, "&;")) {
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

} // namespace

void remember_secret(std::string_view value, SecretOrigin origin)
{
    if (!worth_keeping(value))
        return;
    s_known.with_lock([&](KnownSet& known) {
        if (const auto found = known.index.find(value); found != known.index.end()) {
            // Told again: the last of its origin to be forgotten, and a stored one once a store
            // tells it. The matcher's patterns stay the same.
            auto& place = found->second;
            const SecretOrigin kept = place.origin == SecretOrigin::Stored ? SecretOrigin::Stored : origin;
            known.order(kept).splice(known.order(kept).end(), known.order(place.origin), place.at);
            place.origin = kept;
            if (known.trim(kept))
                publish(known);
            return;
        }
        auto& order = known.order(origin);
        order.emplace_back(value);
        known.index.emplace(order.back(), KnownSet::Place { origin, std::prev(order.end()) });
        known.trim(origin);
        publish(known);
    });
}

void remember_address_secrets(std::string_view address, SecretOrigin origin)
{
    if (address.size() > MAX_ADDRESS_BYTES)
        return;
    std::vector<std::string> secrets;
    add_address_secrets(address, secrets, 0);
    for (const auto& secret : secrets)
        remember_secret(secret, origin);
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

std::vector<SecretSpan> find_known_secrets(std::string_view text)
{
    const std::shared_ptr<const Snapshot> snapshot = s_snapshot.load();
    if (!snapshot || text.empty())
        return {};
    std::vector<SecretSpan> found;
    for (const Span& span : occurrences(snapshot->matcher, text))
        found.push_back({ span.begin, span.end });
    return found;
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
        for (auto& order : known.orders)
            order.clear();
        publish(known);
    });
}

} // namespace vexa::diagnostics
