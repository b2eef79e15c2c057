/*
 * Collects what one library row tells about a title. A movie's year comes from the row itself; a
 * series' year and TMDB id come from the JSON stored with it. Only the row is essential: a missing
 * date or id just leaves its field empty.
 */
#include "meta/library/library_item_lookup.h"

#include <charconv>

#include "data/catalogue.h"
#include "data/catalogue_store.h"
#include "data/series_info.h"
#include "meta/answer_reading.h"
#include "util/white_space.h"

namespace vexa::meta {

Result<LibraryItemInfo, MetaError> library_item_lookup(
    const data::AppState& st, MetaKind kind, std::int64_t id)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    LibraryItemInfo info;
    if (kind == MetaKind::Movie) {
        auto vod = data::load_vod_row(*read, id);
        if (!vod)
            return std::unexpected(meta_error_from_app_error(vod.error()));
        if (!*vod)
            return std::unexpected(meta_error("not_found", std::string(NO_SUCH_MOVIE_TEXT)));
        info.name = std::move((*vod)->name);
        if ((*vod)->release_date)
            info.year = year_of_text(*(*vod)->release_date);
        return info;
    }
    auto series = data::load_series_row(*read, id);
    if (!series)
        return std::unexpected(meta_error_from_app_error(series.error()));
    if (!*series)
        return std::unexpected(meta_error("not_found", std::string(NO_SUCH_SERIES_TEXT)));
    info.name = std::move((*series)->name);
    if ((*series)->raw_episodes_json) {
        // Stored information that can't be read is no error; the series then goes by its name
        // alone.
        if (auto stored = data::read_series_info(*(*series)->raw_episodes_json)) {
            if (stored->info.tmdb_id)
                info.tmdb = provider_tmdb_id(*stored->info.tmdb_id);
            if (stored->info.release_date)
                info.year = year_of_text(*stored->info.release_date);
        }
    }
    return info;
}

// " +603 " gives 603. "12a" is refused because parsing stops before the end, "++5" because only
// one sign is removed, and a number beyond 64 bits because from_chars reports it as out of range.
std::optional<std::uint64_t> provider_tmdb_id(std::string_view text)
{
    text = util::trim_white_space(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign of its own, so only digits get this far.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

} // namespace vexa::meta
