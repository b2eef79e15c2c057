// The versions of one library item in its playlist: the rows with the same `tmdb` value, and
// the rows whose names give the same title key when nothing known about them disagrees (their
// `tmdb` values, years, or stored matches). The page lets the user pick one. Blocking (read
// connections one after another, never two at once); plain threads or the blocking pool.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/app_state.h"
#include "data/connection.h"
#include "meta/match_ids.h"
#include "meta/meta_frame.h"

namespace vexa::meta {

struct TitleVariant {
    std::int64_t id = 0;
    std::string name; // as stored, not cleaned
    std::optional<std::string> tag; // upper case
    std::optional<std::string> category;
    std::optional<std::string> cover_url;
    std::optional<std::uint16_t> year;
    std::optional<std::string> rating; // the provider's text
    std::optional<std::int64_t> episode_count; // series only
    bool is_favorite = false;
    std::optional<std::int64_t> last_watched;
};

// A loaded row with its `tmdb` column, which is compared but not sent.
struct VariantRow {
    TitleVariant variant;
    std::optional<std::string> tmdb;
};

// {id, name, tag, category, coverUrl, year, rating, episodeCount, isFavorite, lastWatched}.
OrderedJson title_variant_json(const TitleVariant& variant);
OrderedJson title_variants_json(const std::vector<TitleVariant>& variants);

// The rows of the ids in the database's order, in one statement; ids without a row are absent.
Result<std::vector<VariantRow>, MetaError> load_variant_rows(
    data::Connection& db, MetaKind kind, std::span<const std::int64_t> ids);

// The usable stored matches of the ids (records with `off` set and unreadable ones left out).
std::map<std::int64_t, MatchIds> variant_match_lookup(
    const data::AppState& st, MetaKind kind, std::span<const std::int64_t> ids);

// The item and its versions, sorted by id; just [item] when it has none. Hidden categories
// keep other rows out, never the item itself.
Result<std::vector<TitleVariant>, MetaError> title_variants_blocking(
    const data::AppState& st, MetaKind kind, std::int64_t id, const std::vector<std::string>& hidden);

} // namespace vexa::meta
