// The rows a playlist load writes into `channels`, `vod` and `series`: the provider's fields
// only, without what the user attached (favourites, watch counts). Plain values, owned by
// whoever holds them; a batch of them is handed over whole to the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::data {

struct ChannelRow {
    std::optional<std::string> stream_id; // the provider's stream id, when it has one
    std::string name;
    std::optional<std::string> logo_url;
    std::string stream_url;
    std::optional<std::string> group_name;
    std::optional<std::string> tvg_id; // guide channel id
    std::optional<std::int64_t> tvg_chno; // channel number given by the source
    std::optional<std::string> catchup; // catch-up kind ("xc" for Xtream archives)
    std::optional<std::string> catchup_source; // catch-up address template
    std::int64_t catchup_days = 0;
    std::int64_t sort_order = 0;

    bool operator==(const ChannelRow&) const = default;
};

struct VodRow {
    std::string stream_id; // the provider's id or the one an M3U load derives; may be empty
    std::string name;
    std::optional<std::string> cover_url;
    std::optional<std::string> plot;
    std::optional<std::string> genre;
    std::optional<std::string> rating; // as the provider writes it
    std::optional<std::string> release_date; // as the provider writes it
    std::string stream_url;
    std::int64_t sort_order = 0;
    std::optional<std::string> tmdb;

    bool operator==(const VodRow&) const = default;
};

struct SeriesRow {
    std::string series_id; // the provider's id, or the id an M3U load derives
    std::string name;
    std::optional<std::string> cover_url;
    std::optional<std::string> plot;
    std::optional<std::string> genre;
    std::optional<std::string> rating;
    std::optional<std::string> raw_episodes_json; // present for M3U series only
    std::optional<std::string> tmdb;
    std::int64_t episode_count = 0;

    bool operator==(const SeriesRow&) const = default;
};

} // namespace vexa::data
