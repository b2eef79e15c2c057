/*
 * Requests one season of a series from TMDB and turns the answer into episode records, which can
 * be written out as JSON with null for absent values. Fetching and reading are separate steps: the
 * loader hands back the raw answer, and read_tmdb_season is then applied to it. Only the English
 * copy goes through the cache here.
 */
#include "meta/sources/tmdb_season.h"

#include <fmt/format.h>

#include "meta/answer_reading.h"

namespace vexa::meta {

OrderedJson meta_episode_json(const MetaEpisode& episode)
{
    return OrderedJson {
        { "season", episode.season },
        { "episode", episode.episode },
        { "title", or_null(episode.title) },
        { "overview", or_null(episode.overview) },
        { "still", or_null(episode.still) },
        { "airDate", or_null(episode.air_date) },
        { "runtime", or_null(episode.runtime) },
        { "rating", or_null(episode.rating) },
    };
}

Result<Json, MetaError> fetch_tmdb_season(const MetaServices& services,
    const std::vector<TmdbCredential>& credentials, std::uint64_t tv_id, std::int64_t season,
    std::string_view locale)
{
    return tmdb_get(services, credentials, fmt::format("/tv/{}/season/{}", tv_id, season),
        { { "language", std::string(locale) } });
}

MetaEpisode read_tmdb_episode(const MetaServices& services, const Json& element)
{
    MetaEpisode episode;
    // A missing number becomes 0 instead of dropping the episode, so the result of
    // read_tmdb_season keeps one record per element of the answer.
    episode.season = whole_number_member(element, "season_number").value_or(0);
    episode.episode = whole_number_member(element, "episode_number").value_or(0);
    episode.title = text_member(element, "name");
    episode.overview = text_member(element, "overview");
    if (auto still = text_member(element, "still_path"))
        episode.still = tmdb_image_url(services, "w300", *still);
    episode.air_date = text_member(element, "air_date");
    episode.runtime = whole_number_member(element, "runtime");
    // An average of 0 is left out, so that it shows as no rating and not as the worst one.
    if (auto rating = number_member(element, "vote_average"); rating && *rating > 0.0)
        episode.rating = rating;
    return episode;
}

std::vector<MetaEpisode> read_tmdb_season(const MetaServices& services, const Json& answer)
{
    std::vector<MetaEpisode> episodes;
    const Json* list = member(answer, "episodes");
    if (list == nullptr || !list->is_array())
        return episodes;
    for (const auto& element : *list)
        episodes.push_back(read_tmdb_episode(services, element));
    return episodes;
}

Result<Json, MetaError> load_tmdb_season_en(const MetaContext& context, std::string_view cache_key,
    const std::vector<TmdbCredential>& credentials, std::uint64_t tv_id, std::int64_t season)
{
    // The key comes from the caller and is not checked against `tv_id` and `season`. It must name
    // this season and the English locale, or another answer would be stored or found under it.
    return cached_fetch(context.st, cache_key, TMDB_SEASON_FRESH_MS,
        [&] { return fetch_tmdb_season(context.services, credentials, tv_id, season, "en-US"); });
}

} // namespace vexa::meta
