// The catalogue records: one live channel, movie or series row as the program carries it, and
// the JSON objects in which commands hand them to the page. Pure values; any thread may use them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::data {

// One row of `channels` (its hidden flag is not part of the record).
struct Channel {
    std::int64_t id = 0;
    std::int64_t playlist_id = 0;
    std::optional<std::string> stream_id;
    std::string name;
    std::optional<std::string> logo_url;
    std::string stream_url;
    std::optional<std::string> group_name;
    std::optional<std::string> tvg_id;
    std::optional<std::int64_t> tvg_chno;
    std::optional<std::string> catchup;
    std::optional<std::string> catchup_source;
    std::int64_t catchup_days = 0;
    std::int64_t sort_order = 0;
    bool is_favorite = false;
    std::optional<std::int64_t> last_watched;
    std::int64_t watch_count = 0;

    bool operator==(const Channel&) const = default;
};

// One row of `vod` (a movie).
struct Vod {
    std::int64_t id = 0;
    std::int64_t playlist_id = 0;
    std::string stream_id;
    std::string name;
    std::optional<std::string> cover_url;
    std::optional<std::string> plot;
    std::optional<std::string> genre;
    std::optional<std::string> rating;
    std::optional<std::string> release_date;
    std::string stream_url;
    std::int64_t sort_order = 0;
    std::optional<std::string> tmdb;
    bool is_favorite = false;
    std::optional<std::int64_t> last_watched;
    std::int64_t added_at = 0;

    bool operator==(const Vod&) const = default;
};

// One row of `series`. Lists leave `raw_episodes_json` out (see SERIES_LIST_COLUMNS).
struct Series {
    std::int64_t id = 0;
    std::int64_t playlist_id = 0;
    std::string series_id;
    std::string name;
    std::optional<std::string> cover_url;
    std::optional<std::string> plot;
    std::optional<std::string> genre;
    std::optional<std::string> rating;
    std::int64_t episode_count = 0;
    std::optional<std::string> raw_episodes_json;
    std::optional<std::string> tmdb;
    bool is_favorite = false;
    std::optional<std::int64_t> last_watched;
    std::int64_t added_at = 0;

    bool operator==(const Series&) const = default;
};

// The fixed column lists that every query of a whole record selects.
inline constexpr std::string_view CHANNEL_COLUMNS
    = "id, playlist_id, stream_id, name, logo_url, stream_url, group_name, tvg_id, tvg_chno, catchup, "
      "catchup_source, catchup_days, sort_order, is_favorite, last_watched, watch_count";
inline constexpr std::string_view VOD_COLUMNS = "id, playlist_id, stream_id, name, cover_url, plot, genre, "
                                                "rating, release_date, stream_url, sort_order, "
                                                "tmdb, is_favorite, last_watched, added_at";
inline constexpr std::string_view SERIES_COLUMNS = "id, playlist_id, series_id, name, cover_url, plot, "
                                                   "genre, rating, episode_count, raw_episodes_json, tmdb, "
                                                   "is_favorite, last_watched, added_at";
// Series lists never carry the cached episode text.
inline constexpr std::string_view SERIES_LIST_COLUMNS
    = "id, playlist_id, series_id, name, cover_url, plot, genre, rating, episode_count, NULL AS "
      "raw_episodes_json, "
      "tmdb, is_favorite, last_watched, added_at";

// Keys in field order; absent values as null, except that a Vod without `tmdb` and a Series
// without `tmdb` or `rawEpisodesJson` leave those keys out.
nlohmann::ordered_json serialize_channel_row(const Channel& channel);
nlohmann::ordered_json serialize_vod_item(const Vod& vod);
nlohmann::ordered_json serialize_series_row(const Series& series);

} // namespace vexa::data
