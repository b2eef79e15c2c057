/*
 * Supplies genre ids and names for one kind, from TMDB or from two fixed tables.
 * meta_genres_blocking chooses: without TMDB in the configuration the tables answer at once,
 * otherwise a cached or fresh TMDB answer goes through read_genre_list. Both ways give the same
 * item type with a text id, so genre_list_json and other users need not know the source.
 */
#include "meta/sources/genre_lists.h"

#include <fmt/format.h>

#include "meta/answer_reading.h"
#include "meta/sources/meta_cache.h"
#include "meta/sources/meta_http.h"

namespace vexa::meta {
namespace {

constexpr std::string_view CINEMETA_MOVIE_GENRES[] = { "Action", "Adventure", "Animation", "Biography",
    "Comedy", "Crime", "Documentary", "Drama", "Family", "Fantasy", "History", "Horror", "Mystery", "Romance",
    "Sci-Fi", "Sport", "Thriller", "War", "Western" };
// Added after the movie genres for a series, which therefore gets 22 items against 19 for a movie.
constexpr std::string_view CINEMETA_SERIES_ONLY_GENRES[] = { "Reality-TV", "Talk-Show", "Game-Show" };

} // namespace

std::vector<GenreItem> read_genre_list(const Json& array)
{
    std::vector<GenreItem> items;
    if (!array.is_array())
        return items;
    for (const auto& element : array) {
        const auto id = id_member(element, "id");
        auto name = text_member(element, "name");
        // An element missing its id or its name is skipped and the others keep their order. The
        // number becomes text because the Cinemeta ids are texts.
        if (id && name)
            items.push_back({ std::to_string(*id), std::move(*name) });
    }
    return items;
}

std::vector<GenreItem> cinemeta_genres(MetaKind kind)
{
    std::vector<GenreItem> items;
    auto add = [&](std::string_view name) { items.push_back({ std::string(name), std::string(name) }); };
    for (auto name : CINEMETA_MOVIE_GENRES)
        add(name);
    if (kind == MetaKind::Series) {
        for (auto name : CINEMETA_SERIES_ONLY_GENRES)
            add(name);
    }
    return items;
}

Result<std::vector<GenreItem>, MetaError> meta_genres_blocking(
    const MetaContext& context, const MetaConfig& config, MetaKind kind)
{
    // This path makes no request and cannot fail.
    if (!config.tmdb)
        return cinemeta_genres(kind);
    const TmdbAuth auth = tmdb_auth_for_language(context.services, config);
    const std::string_view path_word = tmdb_path_word(kind);
    // Both the path word and the locale are in the key, since the list differs by kind and by
    // language. The raw answer is what gets stored, so the items are read from it on every call.
    const Json answer = VEXA_TRY(cached_fetch(
        context.st, fmt::format("tmdb:genres:{}:{}", path_word, auth.locale), TMDB_GENRES_FRESH_MS, [&] {
            return tmdb_get(context.services, auth.credentials, fmt::format("/genre/{}/list", path_word),
                { { "language", auth.locale } });
        }));
    return read_genre_list(at_pointer(answer, "/genres"));
}

OrderedJson genre_list_json(const std::vector<GenreItem>& items)
{
    OrderedJson array = OrderedJson::array();
    for (const auto& item : items)
        array.push_back(OrderedJson { { "id", item.id }, { "name", item.name } });
    return array;
}

} // namespace vexa::meta
