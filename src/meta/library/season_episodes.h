// The episodes of one season of a library series for its details page: titles, plots,
// stills, air dates, running times and ratings from TMDB (by the series' TMDB id, texts
// missing in the user's language completed from the English season) and from Cinemeta (by
// its IMDb id). The provider's own episode list stays the page's; this only adds texts and
// pictures. Blocking (database and network); plain threads or the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/meta_frame.h"
#include "meta/meta_services.h"
#include "meta/sources/tmdb_season.h"

namespace vexa::meta {

// "tmdb:season:{tv id}:{season}:{locale}".
std::string tmdb_season_key(std::uint64_t tv_id, std::int64_t season, std::string_view locale);

// A title that says nothing of the episode: missing, without any letter ("3", "#3 - ..."),
// or TMDB's placeholder "Episode 3" of a language it has no title in.
bool is_placeholder_episode_title(const std::optional<std::string>& title);

// TMDB's order, or Cinemeta's when TMDB gave nothing. Empty when both services are off or
// the series is turned off. Fails only with the match resolution's errors: the services'
// failures leave the list shorter.
Result<std::vector<MetaEpisode>, MetaError> meta_episodes_blocking(
    const MetaContext& context, const MetaConfig& config, std::int64_t series_id, std::int64_t season);

} // namespace vexa::meta
