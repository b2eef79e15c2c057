#include "playlist/m3u_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/decimal.h"
#include "util/regex.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::playlist {
namespace {

// The "#EXTINF:" attributes the library keeps, matched by exact name. Every other attribute
// (tvg-country, tvg-language, tvg-shift, ...) is read and dropped.
enum Attribute : std::size_t {
    TvgName, // display name; preferred over the title after the last comma
    GroupTitle, // the group (category)
    TvgLogo, // logo or poster address
    TvgId, // guide channel id; a movie's stream id when given
    TvgChno, // channel number
    Catchup, // catch-up kind ("default", "append", "shift", "flussonic", ...)
    CatchupSource, // catch-up address template
    CatchupDays, // days of catch-up
};
constexpr std::array<std::string_view, M3uReader::ATTRIBUTE_COUNT> ATTRIBUTE_NAMES = {
    "tvg-name",
    "group-title",
    "tvg-logo",
    "tvg-id",
    "tvg-chno",
    "catchup",
    "catchup-source",
    "catchup-days",
};

// name="value", values unescaped; a name may hold letters of any script, digits, "_" and "-".
const util::Regex& attribute_pattern()
{
    static const util::Regex s_pattern(R"re(([\w-]+)="([^"]*)")re");
    return s_pattern;
}

// The guide address on the "#EXTM3U" line. Spellings found in the wild, in any letter case:
//   url-tvg    the spelling of the early IPTV players
//   x-tvg-url  the spelling most playlist generators write today
const util::Regex& guide_pattern()
{
    static const util::Regex s_pattern(
        R"re((?:url-tvg|x-tvg-url)\s*=\s*"([^"]+)")re", util::RegexCase::Insensitive);
    return s_pattern;
}

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view HEADER_MARKER = "#EXTM3U";
constexpr std::string_view INFO_MARKER = "#EXTINF:";
// Lines shorter than the header marker cannot be one.
constexpr std::size_t SHORTEST_MARKER_LINE = 7;

std::optional<std::string> non_empty(std::optional<std::string>&& value)
{
    if (value && !value->empty())
        return std::move(value);
    return std::nullopt;
}

bool holds_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// An address attribute (logo, catch-up template): one holding a NUL would be fetched cut
// short at it, so it counts as absent rather than as another address.
std::optional<std::string> address_value(std::optional<std::string>&& value)
{
    if (value && holds_nul(*value))
        return std::nullopt;
    return non_empty(std::move(value));
}

// The next CR and the next LF of one piece of input, each found with memchr and kept until
// the reading passes it, so that the piece is searched about once for each and not once per
// line for both.
struct LineEnds {
    std::string_view text;
    std::size_t lf = 0;
    std::size_t cr = 0;
    bool lf_known = false;
    bool cr_known = false;

    static std::size_t find(std::string_view text, char wanted, std::size_t from)
    {
        const void* at = std::memchr(text.data() + from, wanted, text.size() - from);
        return at == nullptr ? std::string_view::npos
                             : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    }

    // The offset of the first CR or LF at or after `from`; npos when there is none.
    std::size_t first_from(std::size_t from)
    {
        if (!lf_known || (lf != std::string_view::npos && lf < from)) {
            lf = find(text, '\n', from);
            lf_known = true;
        }
        if (!cr_known || (cr != std::string_view::npos && cr < from)) {
            cr = find(text, '\r', from);
            cr_known = true;
        }
        return std::min(lf, cr);
    }
};

bool is_ascii_name_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The attributes as the attribute pattern reads them (leftmost first, none overlapping; a
// later one of the same name replaces an earlier one), by table index, for a line whose
// bytes outside the quoted values are all ASCII. False at the first other byte there: a
// name may hold letters of any script, which the pattern itself then reads.
bool scan_ascii_attributes(
    std::string_view text, std::array<std::optional<std::string_view>, M3uReader::ATTRIBUTE_COUNT>& found)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80)
            return false;
        if (!is_ascii_name_byte(c)) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && is_ascii_name_byte(static_cast<unsigned char>(text[end])))
            ++end;
        if (end + 1 < text.size() && text[end] == '=' && text[end + 1] == '"') {
            const std::size_t close = text.find('"', end + 2);
            // Without a closing quote no later name can have a value either.
            if (close == std::string_view::npos)
                return true;
            const std::string_view name = text.substr(at, end - at);
            for (std::size_t i = 0; i < ATTRIBUTE_NAMES.size(); ++i) {
                if (ATTRIBUTE_NAMES[i] == name) {
                    found[i] = text.substr(end + 2, close - end - 2);
                    break;
                }
            }
            at = close + 1;
            continue;
        }
        // A match starting inside the same run would end where this one does, and fail too.
        at = end;
    }
    return true;
}

} // namespace

M3uReader::M3uReader(M3uReaderHooks hooks)
    : m_hooks(std::move(hooks))
{
    m_line.reserve(4096);
}

bool M3uReader::feed(std::string_view input)
{
    if (m_stopped)
        return false;
    LineEnds ends { input };
    std::string_view bytes = input;
    while (!bytes.empty()) {
        // The line may grow by this many bytes before its line feed.
        const std::size_t room = M3U_MAX_LINE_BYTES - m_line.size();
        // Old Mac editors end lines with a lone CR; with CRLF the CR ends the line and the LF
        // then ends an empty one, which is skipped.
        const std::size_t offset = input.size() - bytes.size();
        std::size_t feed_at = ends.first_from(offset);
        feed_at = feed_at == std::string_view::npos || feed_at - offset > room ? std::string_view::npos
                                                                               : feed_at - offset;
        if (feed_at == std::string_view::npos) {
            if (bytes.size() > room)
                return stop_with_input_error();
            m_line.append(bytes);
            return true;
        }
        const std::string_view through_feed = bytes.substr(0, feed_at + 1);
        bool go_on = true;
        if (m_line.empty()) {
            // The common case: the whole line lies in this piece and is handled in place.
            go_on = complete_line(through_feed);
        } else {
            m_line.append(through_feed);
            go_on = complete_line(m_line);
            m_line.clear();
        }
        if (!go_on) {
            m_stopped = true;
            return false;
        }
        bytes.remove_prefix(feed_at + 1);
    }
    return true;
}

void M3uReader::finish()
{
    if (m_stopped)
        return;
    if (!m_line.empty()) {
        std::string last = std::exchange(m_line, {});
        if (!complete_line(last)) {
            m_stopped = true;
            return;
        }
    }
    m_stopped = true;
    if (m_hooks.on_progress)
        (void)m_hooks.on_progress(m_total_bytes);
}

bool M3uReader::stop_with_input_error()
{
    m_input_error = std::string(NOT_A_PLAYLIST_TEXT);
    m_stopped = true;
    return false;
}

bool M3uReader::complete_line(std::string_view raw)
{
    m_total_bytes += raw.size();
    if (!m_marker_seen && m_total_bytes > M3U_MARKER_SEARCH_BYTES) {
        stop_with_input_error();
        return false;
    }
    if (m_total_bytes - m_reported_bytes >= M3U_REPORT_BYTES) {
        m_reported_bytes = m_total_bytes;
        if (m_hooks.on_progress && !m_hooks.on_progress(m_total_bytes))
            return false;
    }
    if (util::is_valid_utf8(raw))
        return handle_line(util::trim_white_space(raw));
    const std::string repaired = util::to_valid_utf8(raw);
    return handle_line(util::trim_white_space(repaired));
}

bool M3uReader::handle_line(std::string_view text)
{
    if (!m_marker_seen) {
        // Editors on Windows start the file with a byte-order mark, which hides the header.
        if (text.starts_with(BYTE_ORDER_MARK))
            text = util::trim_white_space(text.substr(BYTE_ORDER_MARK.size()));
        if (text.size() < SHORTEST_MARKER_LINE)
            return true;
        if (text.starts_with(HEADER_MARKER)) {
            m_marker_seen = true;
            auto match = guide_pattern().search(text);
            if (!match)
                return true;
            const std::string_view guide = util::trim_white_space(match->text(1));
            if (guide.empty() || holds_nul(guide))
                return true;
            return !m_hooks.on_item || m_hooks.on_item(M3uHeader { std::string(guide) });
        }
        if (text.starts_with(INFO_MARKER))
            take_info_line(text);
        return true;
    }
    if (text.empty())
        return true;
    if (text.starts_with(INFO_MARKER)) {
        take_info_line(text);
        return true;
    }
    // Later headers, player options (#EXTVLCOPT), group lines (#EXTGRP) and comments leave
    // the pending entry as it is.
    if (text.starts_with('#'))
        return true;
    return take_address_line(text);
}

void M3uReader::take_info_line(std::string_view text)
{
    PendingEntry entry;
    std::string_view attributes = text;
    if (const std::size_t comma = text.rfind(','); comma != std::string_view::npos) {
        entry.title = std::string(util::trim_white_space(text.substr(comma + 1)));
        attributes = text.substr(0, comma);
    }
    std::array<std::optional<std::string_view>, ATTRIBUTE_COUNT> found;
    if (scan_ascii_attributes(attributes, found)) {
        for (std::size_t i = 0; i < ATTRIBUTE_COUNT; ++i)
            if (found[i])
                entry.values[i] = std::string(util::trim_white_space(*found[i]));
    } else {
        attribute_pattern().for_each_match(attributes, [&entry](const util::RegexMatch& match) {
            const std::string_view name = match.text(1);
            for (std::size_t i = 0; i < ATTRIBUTE_NAMES.size(); ++i) {
                if (ATTRIBUTE_NAMES[i] == name) {
                    entry.values[i] = std::string(util::trim_white_space(match.text(2)));
                    return;
                }
            }
        });
    }
    m_pending = std::move(entry);
    m_marker_seen = true;
}

bool M3uReader::take_address_line(std::string_view address)
{
    // A line that is blank up to a NUL is padding and counts as blank.
    if (util::trim_white_space(address.substr(0, address.find('\0'))).empty())
        return true;
    PendingEntry entry = m_pending ? std::move(*m_pending) : PendingEntry {};
    m_pending.reset();
    // Players and the network read an address up to its first NUL: cut there it would name
    // another stream than the one written, so the entry is skipped, not shortened.
    if (holds_nul(address)) {
        ++m_counts.skipped;
        return true;
    }
    auto& values = entry.values;

    std::string name;
    if (auto tvg_name = non_empty(std::move(values[TvgName])))
        name = std::move(*tvg_name);
    else if (!entry.title.empty())
        name = std::move(entry.title);
    else
        name = std::string(address);
    std::optional<std::string> group = non_empty(std::move(values[GroupTitle]));
    std::optional<std::string> logo = address_value(std::move(values[TvgLogo]));

    // Each row is built in place in the item, which is moved on to the hook and no further.
    M3uItem item;
    switch (classify_by_url_path(address)) {
    case EntryKind::Live: {
        ++m_counts.live;
        ChannelRow& row = item.emplace<ChannelRow>();
        row.stream_id = non_empty(std::move(values[TvgId]));
        row.tvg_id = row.stream_id;
        row.name = std::move(name);
        row.logo_url = std::move(logo);
        row.stream_url = std::string(address);
        row.group_name = std::move(group);
        row.tvg_chno = values[TvgChno] ? util::parse_signed_decimal(*values[TvgChno]) : std::nullopt;
        row.catchup = non_empty(std::move(values[Catchup]));
        row.catchup_source = address_value(std::move(values[CatchupSource]));
        row.catchup_days
            = values[CatchupDays] ? util::parse_signed_decimal(*values[CatchupDays]).value_or(0) : 0;
        row.sort_order = m_sort_position;
        break;
    }
    case EntryKind::Movie: {
        ++m_counts.movies;
        VodRow& row = item.emplace<VodRow>();
        row.stream_id
            = values[TvgId] ? movie_stream_id(*values[TvgId], address) : movie_stream_id({}, address);
        row.name = std::move(name);
        row.cover_url = std::move(logo);
        row.genre = std::move(group);
        row.stream_url = std::string(address);
        row.sort_order = m_sort_position;
        break;
    }
    case EntryKind::Series: {
        ++m_counts.episodes;
        M3uEpisode& episode = item.emplace<M3uEpisode>();
        auto split = parse_episode_title(name);
        episode.stream_url = std::string(address);
        if (split) {
            episode.series_name = std::move(split->series_name);
            episode.episode_title = std::move(split->episode_title);
            episode.season = split->season;
            episode.episode = split->episode;
        } else {
            episode.series_name = group ? *group : name;
            episode.episode_title = name;
        }
        episode.name = std::move(name);
        episode.logo = std::move(logo);
        episode.group = std::move(group);
        break;
    }
    }

    if (m_hooks.on_item && !m_hooks.on_item(std::move(item)))
        return false;
    ++m_sort_position;

    if (m_counts.total() - m_reported_entries >= M3U_REPORT_ENTRIES) {
        m_reported_entries = m_counts.total();
        if (m_hooks.on_progress && !m_hooks.on_progress(m_total_bytes))
            return false;
    }
    return true;
}

} // namespace vexa::playlist
