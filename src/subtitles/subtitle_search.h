// The subtitle search for the movie or episode that plays: who the item is for the service
// (IMDb and TMDB ids from its row, the provider's details and the stored match; its cleaned
// title and year), the service's search by IMDb id, then TMDB id, then title until one gives
// hits, the reading of those hits, and their order for the video that plays. Blocking: call
// from the blocking pool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/app_state.h"
#include "subtitles/opensubtitles_client.h"
#include "subtitles/subtitles_error.h"
#include "util/expected.h"

namespace vexa::subtitles {

// What the page asks subtitles for.
struct Target {
    std::string kind; // "movie", else an episode of the series `id`
    std::int64_t id = 0;
    std::optional<std::uint32_t> season;
    std::optional<std::uint32_t> episode;
    std::string language;
    std::optional<double> fps;
    std::optional<std::uint32_t> height;
};

Result<Target, std::string> read_value(const nlohmann::json& value, std::type_identity<Target>);

// Who the item is for the service.
struct SearchItem {
    bool episode_search = false;
    std::optional<std::uint64_t> imdb;
    std::optional<std::uint64_t> tmdb;
    std::string title;
    std::optional<std::uint16_t> year;
    std::optional<std::uint32_t> season;
    std::optional<std::uint32_t> episode;
    std::string language;
    std::optional<double> fps;
    std::optional<std::uint32_t> height;
};

// What the service says a hit is a subtitle of.
enum class HitKind { Unknown, Movie, Episode, Other };

struct SubtitleHit {
    std::int64_t file_id = 0;
    std::optional<std::string> file_name;
    std::string language;
    std::optional<std::string> release;
    std::int64_t downloads = 0;
    std::optional<double> rating;
    std::optional<double> fps;
    bool hearing_impaired = false;
    bool trusted = false;
    bool hd = false;
    bool foreign_parts_only = false;
    std::optional<std::string> uploader;
    std::optional<std::uint32_t> season;
    std::optional<std::uint32_t> episode;
    // For the order only; never sent to the page.
    std::int64_t points = 0;
    std::int64_t new_downloads = 0;
    std::string matched_by;
    bool machine_translated = false;
    HitKind kind = HitKind::Unknown;
    std::optional<std::uint16_t> year;
};

// The fourteen keys the page reads, in order; absent or non-finite values null.
nlohmann::ordered_json subtitle_hit_json(const SubtitleHit& hit);

// The hits of one reply's `data` array, in its order; entries without a usable file skipped.
std::vector<SubtitleHit> parse_search_results(const nlohmann::json& data);

// The digits of a text without leading zeros, as a number; none without any.
std::optional<std::uint64_t> digits_to_id(const std::optional<std::string>& text);

// The year of a date text whose first four bytes are a year from 1900 to 2100.
std::optional<std::uint16_t> date_year(std::string_view date);

// The query pairs of each attempt (by IMDb id, by TMDB id, by title), each already joined with
// the common pairs and sorted by name, then value.
std::vector<QueryPairs> search_queries(const SearchItem& item);

// The rank key, greater first: whether the hit is of the kind searched (a movie for a movie, the
// very episode for an episode) and, for a movie, of its year, both because a title search also
// finds episodes and films that share the title; then hash match, episode match, fit to the
// video, points, trusted, human translation, rating × 100, recent downloads.
using RankKey = std::array<std::int64_t, 10>;
RankKey subtitle_rank_key(const SubtitleHit& hit, const SearchItem& item);
// Sorts the hits best first (stable) and keeps at most 30.
void rank_subtitle_hits(std::vector<SubtitleHit>& hits, const SearchItem& item);

// The stored match of an item ("movie" or "series"): TMDB id and IMDb text, unless turned off.
struct ExternalIds {
    std::optional<std::uint64_t> tmdb;
    std::optional<std::string> imdb;
};
std::optional<ExternalIds> lookup_external_ids(
    const data::AppState& st, std::string_view kind, std::int64_t id);

Result<SearchItem, SubtitleError> resolve_search_item(const data::AppState& st, const Target& target);

Result<std::vector<SubtitleHit>, SubtitleError> search_subtitles(
    const data::AppState& st, const OsService& service, const Target& target);

} // namespace vexa::subtitles
