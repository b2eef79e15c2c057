// The details of one movie or series as a details page shows them, built from a TMDB answer
// (tmdb_details.h) or a Cinemeta entry (cinemeta_details.h), with the JSON form the page
// receives. Plain data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meta/match_ids.h"
#include "meta/meta_frame.h"
#include "meta/sources/catalog_card.h"
#include "meta/sources/tmdb_people.h"
#include "meta/sources/tmdb_season.h"

namespace vexa::meta {

struct MetaSeason {
    std::int64_t number = 0;
    std::optional<std::string> name;
    std::optional<std::int64_t> episode_count;
    std::optional<std::string> poster;
    std::optional<std::string> air_date;
    std::optional<std::string> overview;
};

struct MetaDetails {
    MetaKind kind = MetaKind::Movie;
    std::vector<std::string> sources; // "tmdb", "cinemeta"
    MatchIds ids;
    std::optional<std::string> title;
    std::optional<std::string> original_title;
    std::optional<std::string> tagline;
    std::optional<std::string> overview;
    std::optional<std::uint16_t> year;
    std::optional<std::string> release_date;
    std::optional<std::string> release_info;
    std::optional<std::int64_t> runtime; // minutes
    std::vector<std::string> genres;
    std::optional<std::string> certification;
    std::optional<double> tmdb_rating;
    std::optional<std::int64_t> tmdb_votes;
    std::optional<double> imdb_rating;
    std::optional<std::string> poster;
    std::optional<std::string> backdrop;
    std::optional<std::string> logo;
    std::vector<MetaPerson> cast;
    std::vector<std::string> directors;
    std::vector<std::string> writers;
    std::vector<std::string> creators;
    std::vector<MetaTrailer> trailers;
    std::optional<std::string> awards;
    std::vector<std::string> countries;
    std::optional<std::string> status;
    std::vector<std::string> networks;
    std::optional<std::string> collection;
    std::vector<MetaSeason> seasons;
    std::optional<MetaEpisode> next_episode;
    std::vector<CatalogCard> related;
};

OrderedJson meta_season_json(const MetaSeason& season);

// Every field under its name, in the order of the record; empty lists [] and absent values null.
OrderedJson meta_details_json(const MetaDetails& details);

} // namespace vexa::meta
