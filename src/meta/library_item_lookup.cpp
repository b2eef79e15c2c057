/*
 * Reads what the library knows of one item. library_item_lookup branches on the kind: a movie's
 * facts come straight from its row, while a series keeps its year and TMDB id inside stored JSON,
 * which read_series_info_fields unpacks. Missing or unreadable extras leave fields empty; only a
 * missing row or a failed read is an error.
 */
#include "meta/library_item_lookup.h"

#include <limits>

#include "data/catalogue_store.h"
#include "data/read_connection.h"
#include "meta/answer_reading.h"
#include "util/white_space.h"

namespace vexa::meta {
namespace {

// The "info" part of a stored series record, in either of the layouts the series store
// accepts: {"info": {...}} or [info, episodes], the info itself an object or an array of
// its fields in order.
struct SeriesInfoFields {
    std::optional<std::string> tmdb_id;
    std::optional<std::string> release_date;
};

// Positions of the fields when the info is an array. They count from 0, so these are the seventh
// and twelfth elements.
constexpr std::size_t RELEASE_DATE_FIELD = 6;
constexpr std::size_t TMDB_ID_FIELD = 11;

std::optional<std::string> string_at(const Json& value)
{
    // A value of another type, a number or null included, counts as absent.
    if (value.is_string())
        return value.get<std::string>();
    return std::nullopt;
}

std::optional<SeriesInfoFields> read_series_info_fields(std::string_view text)
{
    // With exceptions turned off, broken text gives a discarded value that is neither object nor
    // array, so it ends as none below.
    const Json record = Json::parse(text, nullptr, false);
    const Json* info = nullptr;
    if (record.is_object()) {
        if (auto found = record.find("info"); found != record.end())
            info = &*found;
    } else if (record.is_array() && !record.empty()) {
        info = &record.front();
    }
    if (info == nullptr)
        return std::nullopt;
    if (info->is_object()) {
        SeriesInfoFields fields;
        if (auto found = info->find("tmdb_id"); found != info->end())
            fields.tmdb_id = string_at(*found);
        if (auto found = info->find("releaseDate"); found != info->end())
            fields.release_date = string_at(*found);
        return fields;
    }
    if (info->is_array()) {
        SeriesInfoFields fields;
        // A shorter array leaves the field absent: the TMDB id needs at least 12 elements, the
        // release date 7.
        if (info->size() > TMDB_ID_FIELD)
            fields.tmdb_id = string_at((*info)[TMDB_ID_FIELD]);
        if (info->size() > RELEASE_DATE_FIELD)
            fields.release_date = string_at((*info)[RELEASE_DATE_FIELD]);
        return fields;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> parse_positive_id(std::string_view text)
{
    text = util::trim_white_space(text);
    // Only one sign is dropped, so "+603" gives 603 and "++603" fails at the second sign.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, so the value can't wrap. With 1844674407370955161 read so
        // far, a 5 gives the largest 64-bit value, while a 6 is refused.
        if (value > (MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0)
        return std::nullopt;
    return value;
}

Result<LibraryItemInfo, MetaError> library_item_lookup(const data::AppState& st, MetaKind kind, std::int64_t id)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    LibraryItemInfo info;
    if (kind == MetaKind::Movie) {
        auto vod = data::load_vod_row(*read, id);
        if (!vod)
            return std::unexpected(meta_error_from_app_error(vod.error()));
        // The outer result tells of a failed read, the inner optional of a missing row.
        if (!*vod)
            return std::unexpected(meta_error("not_found", "No such movie"));
        info.name = (*vod)->name;
        if ((*vod)->release_date)
            info.year = year_of_text(*(*vod)->release_date);
        return info;
    }
    auto series = data::load_series_row(*read, id);
    if (!series)
        return std::unexpected(meta_error_from_app_error(series.error()));
    if (!*series)
        return std::unexpected(meta_error("not_found", "No such series"));
    info.name = (*series)->name;
    // A series without stored JSON still succeeds, with its name alone.
    if ((*series)->raw_episodes_json) {
        if (const auto fields = read_series_info_fields(*(*series)->raw_episodes_json)) {
            if (fields->tmdb_id)
                info.tmdb = parse_positive_id(*fields->tmdb_id);
            if (fields->release_date)
                info.year = year_of_text(*fields->release_date);
        }
    }
    return info;
}

} // namespace vexa::meta
