/*
 * Turns a JSON list request into a typed query, and the fields of such a query into a WHERE clause
 * with its bound values. Reading stops at the first field that fails. Sort, offset and limit are
 * carried in the query but have no part in the clause, so the caller has to apply them itself.
 */
#include "library/item_filter.h"

#include "util/json_read.h"
#include "util/expected.h"

#include <fmt/format.h>

namespace vexa::library {


std::string_view item_sort_text(ItemSort sort)
{
    switch (sort) {
    case ItemSort::Default:
        return "default";
    case ItemSort::Name:
        return "name";
    case ItemSort::RecentlyAdded:
        return "recently-added";
    case ItemSort::Rating:
        return "rating";
    case ItemSort::Year:
        return "year";
    case ItemSort::RecentlyWatched:
        return "recently-watched";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "default";
}

Result<ItemSort, std::string> deserialize_item_sort(const nlohmann::json& value)
{
    // The inverse of item_sort_text: a new sort needs the same text in both places, or a name
    // written by one is not read back by the other.
    static constexpr util::EnumName<ItemSort> NAMES[] = {
        { "default", ItemSort::Default },
        { "name", ItemSort::Name },
        { "recently-added", ItemSort::RecentlyAdded },
        { "rating", ItemSort::Rating },
        { "year", ItemSort::Year },
        { "recently-watched", ItemSort::RecentlyWatched },
    };
    return util::read_enum_or_unit_map<ItemSort>(value, NAMES);
}

namespace {

Result<ItemQuery, std::string> read_item_query(const nlohmann::json& value, std::string_view type_name)
{
    VEXA_TRY_VOID(util::expect_object(value, type_name));
    using Text = std::optional<std::string>;
    ItemQuery out;
    out.playlist_id = VEXA_TRY(util::read_field<std::int64_t>(value, "playlistId"));
    out.genre = VEXA_TRY(util::read_field<Text>(value, "genre"));
    out.favorites_only = VEXA_TRY(util::read_field_or<bool>(value, "favoritesOnly", false));
    out.watched_only = VEXA_TRY(util::read_field_or<bool>(value, "watchedOnly", false));
    out.search = VEXA_TRY(util::read_field<Text>(value, "search"));
    out.sort = VEXA_TRY(util::read_field_or<ItemSort>(value, "sort", ItemSort::Default));
    out.offset = VEXA_TRY(util::read_field_or<std::int64_t>(value, "offset", 0));
    // 200 stands in for an absent key only. A limit of 0 or a negative offset is kept as sent;
    // bind_page is what replaces those.
    out.limit = VEXA_TRY(util::read_field_or<std::int64_t>(value, "limit", 200));
    out.hidden_genres
        = VEXA_TRY(util::read_field_or<std::vector<std::string>>(value, "hiddenGenres", {}));
    return out;
}

} // namespace

Result<VodQuery, std::string> deserialize_vod_query(const nlohmann::json& value)
{
    return VodQuery { VEXA_TRY(read_item_query(value, "VodQuery")) };
}

Result<SeriesQuery, std::string> deserialize_series_query(const nlohmann::json& value)
{
    return SeriesQuery { VEXA_TRY(read_item_query(value, "SeriesQuery")) };
}

ItemFilter build_item_filter(std::int64_t playlist_id, const std::optional<std::string>& genre,
    bool favorites_only, bool watched_only, const std::optional<std::string>& search,
    const std::vector<std::string>& hidden_genres)
{
    // Has to come first, because its text names ?1 outright and later placeholders take the next
    // free number. With genre "Drama", a search and hidden genres, these bind ?2, ?3 and ?4;
    // without the genre, the search becomes ?2.
    auto filter = ListFilter::for_playlist(playlist_id);
    filter.equal_or_none("genre", genre);
    if (watched_only)
        filter.require("last_watched IS NOT NULL");
    if (favorites_only)
        filter.require("is_favorite = 1");
    filter.name_contains(search);
    // Joined by AND like the rest, so choosing a genre that is also hidden matches no rows.
    filter.exclude("genre", hidden_genres);
    return filter;
}

} // namespace vexa::library
