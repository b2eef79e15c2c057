#include "xtream/xtream_listings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::xtream {
namespace {

using Json = nlohmann::json;

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict standard base64: whole quads, "=" only as padding at the end, unused bits zero.
std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last) {
            if (text[i + 3] == '=')
                ++padding;
            if (padding == 1 && text[i + 2] == '=')
                ++padding;
        }
        std::uint32_t quad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = 0;
            if (j < 4 - padding) {
                value = base64_value(text[i + j]);
                if (value < 0)
                    return std::nullopt;
            }
            quad = (quad << 6) | static_cast<std::uint32_t>(value);
        }
        if ((padding == 1 && (quad & 0xFF) != 0) || (padding == 2 && (quad & 0xFFFF) != 0))
            return std::nullopt;
        out.push_back(static_cast<char>(quad >> 16));
        if (padding < 2)
            out.push_back(static_cast<char>((quad >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(quad & 0xFF));
    }
    return out;
}

// Unix days of a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool take_number(std::string_view& text, std::size_t max_digits, std::int64_t& out)
{
    std::size_t n = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9')
        ++n;
    if (n == 0)
        return false;
    std::from_chars(text.data(), text.data() + n, out);
    text.remove_prefix(n);
    return true;
}

bool take_char(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// "%Y-%m-%d %H:%M:%S" read as UTC, in Unix seconds.
std::optional<std::int64_t> parse_provider_time(std::string_view text)
{
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!take_number(text, 4, year) || !take_char(text, '-') || !take_number(text, 2, month)
        || !take_char(text, '-') || !take_number(text, 2, day) || !take_char(text, ' ')
        || !take_number(text, 2, hour) || !take_char(text, ':') || !take_number(text, 2, minute)
        || !take_char(text, ':') || !take_number(text, 2, second) || !text.empty())
        return std::nullopt;
    static constexpr int DAYS_IN_MONTH[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > DAYS_IN_MONTH[month - 1]
        || (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400
        + hour * 3600 + minute * 60 + second;
}

std::int64_t times_1000(std::int64_t seconds)
{
    constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::clamp(seconds, -LIMIT, LIMIT) * 1000;
}

} // namespace

std::string decode_listing_text(std::string_view text)
{
    const std::string_view trimmed = util::trim_white_space(text);
    if (auto decoded = decode_base64(trimmed); decoded && util::is_valid_utf8(*decoded))
        return std::string(util::trim_white_space(*decoded));
    return std::string(text);
}

std::optional<ListingEntry> parse_listing_entry(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    const auto start = reply_int_field(json_member(element, "start_timestamp"));
    const auto stop = reply_int_field(json_member(element, "stop_timestamp"));
    if (!start || !stop)
        return std::nullopt;
    ListingEntry entry;
    if (auto local = reply_text_field(json_member(element, "start"))) {
        if (auto seconds = parse_provider_time(*local)) {
            const std::int64_t minutes = (*seconds - *start) / 60;
            entry.offset = static_cast<std::int64_t>(std::round(static_cast<double>(minutes) / 15.0)) * 15;
        }
    }
    entry.id = reply_text_field(json_member(element, "id")).value_or("");
    if (auto title = reply_text_field(json_member(element, "title")))
        entry.title = decode_listing_text(*title);
    if (auto description = reply_text_field(json_member(element, "description")))
        entry.description = decode_listing_text(*description);
    entry.start = times_1000(*start);
    entry.end = times_1000(*stop);
    const auto archive = reply_int_field(json_member(element, "has_archive"));
    entry.has_archive = archive && *archive > 0;
    return entry;
}

std::vector<ListingEntry> archived_listing(const Json& reply, std::int64_t now_ms)
{
    std::vector<ListingEntry> entries;
    const Json* listings = json_member(reply, "epg_listings");
    if (listings == nullptr || !listings->is_array())
        return entries;
    for (const Json& element : *listings)
        if (auto entry = parse_listing_entry(element); entry && entry->has_archive && entry->end <= now_ms)
            entries.push_back(std::move(*entry));
    std::stable_sort(entries.begin(), entries.end(),
        [](const ListingEntry& a, const ListingEntry& b) { return a.start > b.start; });
    return entries;
}

Result<std::vector<ListingEntry>, XtreamError> xtream_simple_data_table(
    const XtreamCreds& creds, std::string_view stream_id)
{
    const Json reply
        = VEXA_TRY(xtream_api_get(creds, "get_simple_data_table", "&stream_id=" + std::string(stream_id)));
    return archived_listing(reply, unix_now_ms());
}

} // namespace vexa::xtream
