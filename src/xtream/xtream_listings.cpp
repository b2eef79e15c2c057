/*
 * Reads a channel's programme listing and keeps what catch-up can offer. The request's reply goes
 * to archived_listing, which parses the elements one by one, filters them against the given time
 * and sorts them. Parsing an element decodes its texts, turns seconds into milliseconds and works
 * out the provider's offset from UTC by comparing its local start text with the Unix start time.
 */
#include "xtream/xtream_listings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/base64.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::xtream {
namespace {

using Json = nlohmann::json;

// Takes one to `max_digits` digits off the front and leaves the rest in `text`. The callers ask
// for at most four, so the conversion cannot overflow.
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
    // The order of the calls is the format, as each one consumes its part. Shorter numbers pass,
    // as in "2024-1-5 7:00:00", but anything after the seconds makes the text invalid.
    if (!take_number(text, 4, year) || !take_char(text, '-') || !take_number(text, 2, month)
        || !take_char(text, '-') || !take_number(text, 2, day) || !take_char(text, ' ')
        || !take_number(text, 2, hour) || !take_char(text, ':') || !take_number(text, 2, minute)
        || !take_char(text, ':') || !take_number(text, 2, second) || !text.empty())
        return std::nullopt;
    // February has 29 days in this table; the leap year test below refuses the 29th in other
    // years.
    static constexpr int DAYS_IN_MONTH[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > DAYS_IN_MONTH[month - 1]
        || (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Example: "1970-01-02 01:00:00" is one day and one hour, 86400 + 3600 = 90000.
    return util::days_from_civil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 + hour * 3600
        + minute * 60 + second;
}

// Clamps before multiplying, so an absurd timestamp ends near the limit of the type instead of
// overflowing it.
std::int64_t times_1000(std::int64_t seconds)
{
    constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::clamp(seconds, -LIMIT, LIMIT) * 1000;
}

} // namespace

std::string decode_listing_text(std::string_view text)
{
    const std::string_view trimmed = util::trim_white_space(text);
    // Plain words can be well-formed base64 too. "News" decodes to the bytes 35 EC 2C, which are
    // not UTF-8, so the title stays as sent.
    if (auto decoded = util::decode_base64_strict(trimmed); decoded && util::is_valid_utf8(*decoded))
        return std::string(util::trim_white_space(*decoded));
    return std::string(text);
}

std::optional<ListingEntry> parse_listing_entry(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    const auto start = reply_int_field(json_member(element, "start_timestamp"));
    const auto stop = reply_int_field(json_member(element, "stop_timestamp"));
    // Both times are required, because the filter needs the end and the order needs the start.
    if (!start || !stop)
        return std::nullopt;
    ListingEntry entry;
    if (auto local = reply_text_field(json_member(element, "start"))) {
        // A start_timestamp near the ends of the range would overflow the difference; no real
        // offset is that far from UTC, so such an entry has none.
        std::int64_t difference = 0;
        if (auto seconds = parse_provider_time(*local);
            seconds && !__builtin_sub_overflow(*seconds, *start, &difference)) {
            const std::int64_t minutes = difference / 60;
            // Rounding hides small differences between the two start values: 7440 seconds are 124
            // minutes, 124 / 15 is about 8.27, and 8 * 15 gives an offset of 120.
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
    // A programme that ends exactly at `now_ms` counts as ended.
    for (const Json& element : *listings)
        if (auto entry = parse_listing_entry(element); entry && entry->has_archive && entry->end <= now_ms)
            entries.push_back(std::move(*entry));
    // Entries with the same start keep the order of the reply.
    std::stable_sort(entries.begin(), entries.end(),
        [](const ListingEntry& a, const ListingEntry& b) { return a.start > b.start; });
    return entries;
}

Result<std::vector<ListingEntry>, XtreamError> xtream_simple_data_table(
    const XtreamCreds& creds, std::string_view stream_id)
{
    const Json reply
        = VEXA_TRY(xtream_api_get(creds, "get_simple_data_table", "&stream_id=" + std::string(stream_id)));
    // The clock is read after the reply has come, so a programme that ended during the request is
    // included.
    return archived_listing(reply, unix_now_ms());
}

} // namespace vexa::xtream
