// The episode record both catalogue services fill, and TMDB seasons: the season request, its
// reader, and the cached English copy that fills texts missing in the user's language.
// read_tmdb_season is pure; the others block on a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meta/sources/meta_cache.h"
#include "meta/sources/meta_http.h"

namespace vexa::meta {

struct MetaEpisode {
    std::int64_t season = 0;
    std::int64_t episode = 0;
    std::optional<std::string> title;
    std::optional<std::string> overview;
    std::optional<std::string> still;
    std::optional<std::string> air_date;
    std::optional<std::int64_t> runtime;
    std::optional<double> rating; // only above 0
};

// {season, episode, title, overview, still, airDate, runtime, rating}, absent values null.
OrderedJson meta_episode_json(const MetaEpisode& episode);

Result<Json, MetaError> fetch_tmdb_season(const MetaServices& services,
    const std::vector<TmdbCredential>& credentials, std::uint64_t tv_id, std::int64_t season,
    std::string_view locale);

// One TMDB episode object (of a season, or a series' next episode); anything else gives
// season 0, episode 0 and nothing more.
MetaEpisode read_tmdb_episode(const MetaServices& services, const Json& element);

// One episode per element of `episodes`, in order; never fails.
std::vector<MetaEpisode> read_tmdb_season(const MetaServices& services, const Json& answer);

// The English season under `cache_key` ("tmdb:season:{id}:{n}:en-US"), fresh for 3 days,
// by the cache's loading rule.
Result<Json, MetaError> load_tmdb_season_en(const MetaContext& context, std::string_view cache_key,
    const std::vector<TmdbCredential>& credentials, std::uint64_t tv_id, std::int64_t season);

} // namespace vexa::meta
