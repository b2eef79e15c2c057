// The episode record of one series, as kept in the `raw_episodes_json` column of `series`:
// its descriptive data and its seasons. Every writer of that column goes through
// write_series_info, so the stored layout stays one. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::data {

// Fields in the key order of the stored layout.
struct SeriesDetail {
    std::string name;
    std::optional<std::string> cover;
    std::optional<std::string> plot;
    std::optional<std::string> cast;
    std::optional<std::string> director;
    std::optional<std::string> genre;
    std::optional<std::string> release_date; // key "releaseDate"
    std::optional<std::string> rating;
    std::vector<std::string> backdrop_path;
    std::optional<std::string> youtube_trailer;
    std::optional<std::string> episode_run_time;
    std::optional<std::string> tmdb_id;

    bool operator==(const SeriesDetail&) const = default;
};

// Fields in the key order of the stored layout. The provider nests image, plot and length
// in a per-episode "info" object; the record holds them flat.
struct Episode {
    std::string id; // the provider's episode id; for M3U series the stream address
    std::int64_t episode_num = 0;
    std::string title;
    std::string container_extension; // without the dot; may be empty
    std::int64_t season = 1;
    std::optional<std::string> movie_image;
    std::optional<std::string> plot;
    std::optional<std::string> direct_source;
    std::optional<std::string> duration;

    bool operator==(const Episode&) const = default;
};

struct SeriesInfo {
    SeriesDetail info;
    // Season key (as the source names it) → episodes in source order. Ordered by the key
    // texts byte by byte, so "10" comes before "2"; consumers sort numerically themselves.
    std::map<std::string, std::vector<Episode>> episodes;

    bool operator==(const SeriesInfo&) const = default;
};

// The compact JSON text: {"info":{...12 keys...},"episodes":{"1":[{...9 keys...}]}}, every key
// always written, absent texts as null. Invalid UTF-8 in a text is written as U+FFFD.
std::string write_series_info(const SeriesInfo& series);

// Reads a stored text strictly: "info" and "episodes" required, every value of the type the
// layout gives, no key twice in one object, nothing after the value. Unknown keys are
// ignored, and a record written as an array of its fields in order is accepted. Nothing
// when the text is unreadable; callers treat that as no stored text.
std::optional<SeriesInfo> read_series_info(std::string_view text);

} // namespace vexa::data
