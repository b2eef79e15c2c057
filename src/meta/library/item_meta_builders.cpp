/*
 * Maps one service's entry onto ItemMeta, with one builder per service. Both take kind and id from
 * the caller, since the entry knows nothing of library rows, and both mark the item as found. The
 * fields then come from small readers whose empty result leaves the member empty. The TMDB builder
 * makes image addresses from paths and weighs the rating against the votes; the Cinemeta builder
 * uses the addresses it is given and leaves votes unset.
 */
#include "meta/library/item_meta_builders.h"

#include "meta/answer_reading.h"
#include "meta/sources/catalog_card.h"
#include "meta/sources/meta_http.h"

namespace vexa::meta {
namespace {

// TMDB ratings resting on fewer votes than this are too noisy to show.
constexpr std::int64_t MIN_TMDB_VOTES = 10;

// Turns an empty title into none, so it is stored as absent and not as a blank text.
std::optional<std::string> non_empty(std::string text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

// Reads either of two shapes: "genre_ids": [18, 80] and "genres": [{"id": 18}, {"id": 80}] both
// give "18" and "80". Entries without a whole id of 0 or more are skipped.
std::vector<std::string> tmdb_genres(const Json& entry)
{
    std::vector<std::string> genres;
    if (const Json* ids = member(entry, "genre_ids"); ids != nullptr && ids->is_array()) {
        for (const auto& id : *ids) {
            if (auto value = whole_number(&id); value && *value >= 0)
                genres.push_back(std::to_string(*value));
        }
        // An array under genre_ids settles the matter even when it is empty; `genres` is then not
        // consulted.
        return genres;
    }
    if (const Json* list = member(entry, "genres"); list != nullptr && list->is_array()) {
        for (const auto& genre : *list) {
            if (auto value = whole_number_member(genre, "id"); value && *value >= 0)
                genres.push_back(std::to_string(*value));
        }
    }
    return genres;
}

std::vector<std::string> cinemeta_genres(const Json& entry)
{
    const Json* list = member(entry, "genres");
    // The singular key is only a fallback for a missing `genres`; a `genres` that isn't an array
    // gives an empty list.
    if (list == nullptr)
        list = member(entry, "genre");
    std::vector<std::string> genres;
    if (list == nullptr || !list->is_array())
        return genres;
    for (const auto& genre : *list) {
        if (genre.is_string())
            genres.push_back(genre.get<std::string>());
    }
    return genres;
}

// The search resumes after the inserted text, so a replacement is never scanned again. `from` must
// not be empty, because an empty text matches at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

ItemMeta tmdb_item_meta(const MetaServices& services, MetaKind kind, std::int64_t id, const Json& entry)
{
    ItemMeta item;
    item.id = id;
    item.kind = kind;
    item.found = true;
    auto read = tmdb_title_and_date(kind, entry);
    item.title = non_empty(std::move(read.title));
    item.year = read.year;
    // A missing count becomes 0, which also holds the rating back below. An 8.4 with 9 votes is
    // left out and with 10 is kept; the count is stored either way.
    const std::int64_t votes = whole_number_member(entry, "vote_count").value_or(0);
    item.votes = votes;
    if (auto rating = number_member(entry, "vote_average"); rating && *rating > 0 && votes >= MIN_TMDB_VOTES)
        item.rating = rating;
    item.genres = tmdb_genres(entry);
    if (auto path = text_member(entry, "poster_path"))
        item.poster = tmdb_image_url(services, "w342", *path);
    if (auto path = text_member(entry, "backdrop_path"))
        item.backdrop = tmdb_image_url(services, "w1280", *path);
    item.overview = text_member(entry, "overview");
    item.popularity = number_member(entry, "popularity");
    return item;
}

ItemMeta cinemeta_item_meta(MetaKind kind, std::int64_t id, const Json& entry)
{
    ItemMeta item;
    item.id = id;
    item.kind = kind;
    item.found = true;
    item.title = text_member(entry, "name");
    item.year = cinemeta_year(entry);
    if (auto rating = text_member(entry, "imdbRating"))
        item.rating = positive_decimal(*rating);
    item.genres = cinemeta_genres(entry);
    // An address without the small-poster segment passes through unchanged.
    if (auto poster = text_member(entry, "poster"))
        item.poster = replace_all(std::move(*poster), "/poster/small/", "/poster/medium/");
    item.backdrop = text_member(entry, "background");
    item.overview = text_member(entry, "description");
    item.popularity = number_member(entry, "popularity");
    return item;
}

} // namespace vexa::meta
