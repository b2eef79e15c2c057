/*
 * Turns the details of a title into the JSON object handed out, whichever source filled them. The
 * same keys are written for every title: a missing single value becomes null and an empty list
 * becomes [], so a reader need not test whether a key exists. OrderedJson keeps the order of
 * insertion, so the order of the assignments is the order of the output.
 */
#include "meta/sources/meta_details.h"

#include "meta/answer_reading.h"

namespace vexa::meta {
namespace {

template <typename T, typename Fn> OrderedJson list_json(const std::vector<T>& items, Fn&& to_json)
{
    // Starting from an explicit array matters for an empty list: a default-constructed value would
    // be written as null instead of [].
    OrderedJson array = OrderedJson::array();
    for (const auto& item : items)
        array.push_back(to_json(item));
    return array;
}

OrderedJson texts_json(const std::vector<std::string>& texts)
{
    return list_json(texts, [](const std::string& text) { return OrderedJson(text); });
}

} // namespace

OrderedJson meta_season_json(const MetaSeason& season)
{
    // The nested pairs, each starting with a text, make the library build an object rather than an
    // array of arrays.
    return OrderedJson {
        { "number", season.number },
        { "name", or_null(season.name) },
        { "episodeCount", or_null(season.episode_count) },
        { "poster", or_null(season.poster) },
        { "airDate", or_null(season.air_date) },
        { "overview", or_null(season.overview) },
    };
}

OrderedJson meta_details_json(const MetaDetails& d)
{
    // Fields that a source does not fill still appear. For details from read_cinemeta_details, for
    // example, "tagline" and "tmdbVotes" are left unset there and come out as null.
    OrderedJson out = OrderedJson::object();
    out["kind"] = kind_word(d.kind);
    out["sources"] = texts_json(d.sources);
    out["ids"] = match_ids_json(d.ids);
    out["title"] = or_null(d.title);
    out["originalTitle"] = or_null(d.original_title);
    out["tagline"] = or_null(d.tagline);
    out["overview"] = or_null(d.overview);
    out["year"] = or_null(d.year);
    out["releaseDate"] = or_null(d.release_date);
    out["releaseInfo"] = or_null(d.release_info);
    out["runtime"] = or_null(d.runtime);
    out["genres"] = texts_json(d.genres);
    out["certification"] = or_null(d.certification);
    out["tmdbRating"] = or_null(d.tmdb_rating);
    out["tmdbVotes"] = or_null(d.tmdb_votes);
    out["imdbRating"] = or_null(d.imdb_rating);
    out["poster"] = or_null(d.poster);
    out["backdrop"] = or_null(d.backdrop);
    out["logo"] = or_null(d.logo);
    out["cast"] = list_json(d.cast, meta_person_json);
    out["directors"] = texts_json(d.directors);
    out["writers"] = texts_json(d.writers);
    out["creators"] = texts_json(d.creators);
    out["trailers"] = list_json(d.trailers, meta_trailer_json);
    out["awards"] = or_null(d.awards);
    out["countries"] = texts_json(d.countries);
    out["status"] = or_null(d.status);
    out["networks"] = texts_json(d.networks);
    out["collection"] = or_null(d.collection);
    out["seasons"] = list_json(d.seasons, meta_season_json);
    // The next episode is an object or null, never an empty object. The null is wrapped in
    // OrderedJson so that both branches have a JSON type.
    out["nextEpisode"] = d.next_episode ? meta_episode_json(*d.next_episode) : OrderedJson(nullptr);
    out["related"] = list_json(d.related, catalog_card_json);
    return out;
}

} // namespace vexa::meta
