// The movie and series list requests and the WHERE clause they become. Every value the user
// controls is bound as a parameter; the statement text depends only on which filters are present.
// Pure; any thread may call these.
#pragma once

#include "library/list_filter.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vexa::library {

enum class ItemSort { Default, Name, RecentlyAdded, Rating, Year, RecentlyWatched };

// "default", "name", "recently-added", "rating", "year", "recently-watched".
std::string_view item_sort_text(ItemSort sort);

// One of the names as a string, or an object whose single key is a name with a null value.
[[nodiscard]] Result<ItemSort, std::string> deserialize_item_sort(const nlohmann::json& value);

// The fields shared by the movie and the series list requests.
struct ItemQuery {
    std::int64_t playlist_id = 0;
    std::optional<std::string> genre;
    bool favorites_only = false;
    bool watched_only = false;
    std::optional<std::string> search;
    ItemSort sort = ItemSort::Default;
    std::int64_t offset = 0;
    std::int64_t limit = 200;
    std::vector<std::string> hidden_genres;

    bool operator==(const ItemQuery&) const = default;
};

// Two types with one shape, so that a movie request cannot be handed to a series command.
struct VodQuery : ItemQuery { };
struct SeriesQuery : ItemQuery { };

// `playlistId` required; the rest default when absent, and only `genre` and `search` take null.
[[nodiscard]] Result<VodQuery, std::string> deserialize_vod_query(const nlohmann::json& value);
[[nodiscard]] Result<SeriesQuery, std::string> deserialize_series_query(const nlohmann::json& value);

// Lets the command argument reader take these types by name.
inline Result<ItemSort, std::string> read_value(
    const nlohmann::json& value, std::type_identity<ItemSort>)
{
    return deserialize_item_sort(value);
}
inline Result<VodQuery, std::string> read_value(
    const nlohmann::json& value, std::type_identity<VodQuery>)
{
    return deserialize_vod_query(value);
}
inline Result<SeriesQuery, std::string> read_value(
    const nlohmann::json& value, std::type_identity<SeriesQuery>)
{
    return deserialize_series_query(value);
}

using ItemFilter = ListFilter;

ItemFilter build_item_filter(std::int64_t playlist_id, const std::optional<std::string>& genre,
    bool favorites_only, bool watched_only, const std::optional<std::string>& search,
    const std::vector<std::string>& hidden_genres);

inline ItemFilter build_item_filter(const ItemQuery& query)
{
    return build_item_filter(query.playlist_id, query.genre, query.favorites_only, query.watched_only,
        query.search, query.hidden_genres);
}


} // namespace vexa::library
