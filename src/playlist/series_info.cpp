/*
 * Turns a series record into compact JSON text with two members, the series' details and its
 * episodes grouped by season key. The top function builds the season lists first, one object per
 * episode, then joins them with the details and writes everything out at once. The ordered JSON
 * type keeps members in the order they are assigned, so moving an assignment changes the text.
 */
#include "playlist/series_info.h"

#include <nlohmann/json.hpp>

#include "data/json_form.h"

namespace vexa::playlist {
namespace {

using data::optional_json;
using Json = nlohmann::ordered_json;

Json detail_json(const SeriesDetail& info)
{
    Json out = Json::object();
    out["name"] = info.name;
    out["cover"] = optional_json(info.cover);
    out["plot"] = optional_json(info.plot);
    out["cast"] = optional_json(info.cast);
    out["director"] = optional_json(info.director);
    out["genre"] = optional_json(info.genre);
    out["releaseDate"] = optional_json(info.release_date);
    out["rating"] = optional_json(info.rating);
    out["backdrop_path"] = info.backdrop_path;
    out["youtube_trailer"] = optional_json(info.youtube_trailer);
    out["episode_run_time"] = optional_json(info.episode_run_time);
    out["tmdb_id"] = optional_json(info.tmdb_id);
    return out;
}

Json episode_json(const Episode& episode)
{
    Json out = Json::object();
    out["id"] = episode.id;
    out["episode_num"] = episode.episode_num;
    out["title"] = episode.title;
    out["container_extension"] = episode.container_extension;
    out["season"] = episode.season;
    out["movie_image"] = optional_json(episode.movie_image);
    out["plot"] = optional_json(episode.plot);
    out["direct_source"] = optional_json(episode.direct_source);
    out["duration"] = optional_json(episode.duration);
    return out;
}

} // namespace

std::string write_series_info(const SeriesInfo& series)
{
    // Made an object up front, so a series without episodes gives {} and not null.
    Json seasons = Json::object();
    for (const auto& [key, episodes] : series.episodes) {
        Json list = Json::array();
        for (const auto& episode : episodes)
            list.push_back(episode_json(episode));
        // The list is moved, not copied; a season with no episodes still gets its key, with [].
        seasons[key] = std::move(list);
    }
    Json out = Json::object();
    out["info"] = detail_json(series.info);
    out["episodes"] = std::move(seasons);
    // An indent of -1 writes a single line and false leaves non-ASCII characters as they are. The
    // replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace vexa::playlist
