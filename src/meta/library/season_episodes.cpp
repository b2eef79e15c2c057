/*
 * Merges one season's episodes from two services into a single list. meta_episodes_blocking
 * resolves the series' ids first, takes TMDB's list as the base and lets Cinemeta fill in missing
 * stills and plots, or supply the whole list when the base is empty. tmdb_episodes does a similar
 * merge inside TMDB, between the user's language and English. Episodes are paired by number, not
 * by position, and a failing service costs texts or pictures rather than causing an error.
 */
#include "meta/library/season_episodes.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "meta/library/match_resolution.h"
#include "meta/sources/cinemeta_details.h"
#include "meta/sources/meta_cache.h"
#include "meta/titles/title_chars.h"

namespace vexa::meta {
namespace {

constexpr std::string_view ENGLISH_LOCALE = "en-US";

bool has_letter(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        // Steps by code point, not by byte, so that letters of any script count: "第3話" has
        // letters, "#3" has none.
        const auto cp = code_point_at(text, at);
        if (u_hasBinaryProperty(static_cast<UChar32>(cp.value), UCHAR_ALPHABETIC))
            return true;
        at += cp.size;
    }
    return false;
}

// The first episode of the list with the number, or null.
const MetaEpisode* same_episode(const std::vector<MetaEpisode>& list, std::int64_t number)
{
    const auto found
        = std::find_if(list.begin(), list.end(), [&](const MetaEpisode& e) { return e.episode == number; });
    return found == list.end() ? nullptr : &*found;
}

// The season in the user's language through the cache; nothing on a failure without a copy
// that may stand in (a rejected key never falls back).
std::vector<MetaEpisode> tmdb_episodes(
    const MetaContext& context, const MetaConfig& config, std::uint64_t tv_id, std::int64_t season)
{
    const TmdbAuth auth = tmdb_auth_for_language(context.services, config);
    // The locale is part of the key, so the same season in two languages is cached as two entries.
    auto answer = cached_fetch(context.st, tmdb_season_key(tv_id, season, auth.locale), TMDB_SEASON_FRESH_MS,
        [&] { return fetch_tmdb_season(context.services, auth.credentials, tv_id, season, auth.locale); });
    if (!answer)
        return {};
    auto episodes = read_tmdb_season(context.services, *answer);

    const bool missing_text
        = std::any_of(episodes.begin(), episodes.end(), [](const MetaEpisode& e) { return !e.overview; });
    // One episode without a plot is enough to load the English season. When every episode has one,
    // the list is returned as it is, titles included.
    if (auth.locale == ENGLISH_LOCALE || !missing_text)
        return episodes;
    auto english_answer = load_tmdb_season_en(
        context, tmdb_season_key(tv_id, season, ENGLISH_LOCALE), auth.credentials, tv_id, season);
    if (!english_answer)
        return episodes;
    const auto english = read_tmdb_season(context.services, *english_answer);
    for (auto& episode : episodes) {
        const MetaEpisode* other = same_episode(english, episode.episode);
        if (other == nullptr)
            continue;
        if (!episode.overview && other->overview)
            episode.overview = other->overview;
        // Only a title that says nothing gives way: "Episode 3" is replaced by an English "The
        // Storm", while a real title in the user's language stays.
        if (other->title && is_placeholder_episode_title(episode.title))
            episode.title = other->title;
    }
    return episodes;
}

} // namespace

std::string tmdb_season_key(std::uint64_t tv_id, std::int64_t season, std::string_view locale)
{
    return fmt::format("tmdb:season:{}:{}:{}", tv_id, season, locale);
}

bool is_placeholder_episode_title(const std::optional<std::string>& title)
{
    return !title || title->empty() || !has_letter(*title) || title->starts_with("Episode ");
}

Result<std::vector<MetaEpisode>, MetaError> meta_episodes_blocking(
    const MetaContext& context, const MetaConfig& config, std::int64_t series_id, std::int64_t season)
{
    // Returns before the match is resolved, so with both services off neither its requests nor its
    // errors can occur.
    if (!config.tmdb && !config.cinemeta)
        return std::vector<MetaEpisode> {};
    const MatchIds match
        = VEXA_TRY(resolve_match_ids(context, config, MetaKind::Series, series_id, std::nullopt));
    if (match.off)
        return std::vector<MetaEpisode> {};

    std::vector<MetaEpisode> episodes;
    if (config.tmdb && match.tmdb)
        episodes = tmdb_episodes(context, config, *match.tmdb, season);

    if (config.cinemeta && match.imdb) {
        auto cinemeta = load_cinemeta_details(context, MetaKind::Series, *match.imdb);
        // The first test is for a failed load, the second for a load that came back with nothing;
        // in both cases TMDB's list stands.
        if (cinemeta && *cinemeta) {
            auto from_cinemeta = read_cinemeta_episodes((*cinemeta)->entry, season);
            if (episodes.empty())
                return from_cinemeta;
            // TMDB's list decides which episodes there are: one that only Cinemeta has isn't
            // added, and titles are left alone.
            for (auto& episode : episodes) {
                const MetaEpisode* other = same_episode(from_cinemeta, episode.episode);
                if (other == nullptr)
                    continue;
                if (!episode.still)
                    episode.still = other->still;
                if (!episode.overview)
                    episode.overview = other->overview;
            }
        }
    }
    return episodes;
}

} // namespace vexa::meta
