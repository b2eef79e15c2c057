// Details the provider gives one item at a time: a series' seasons and episodes
// ("get_series_info") with the playable address of each episode, and a movie's details
// ("get_vod_info"). The fetches block on the network (the blocking pool); the readers of
// the replies are lenient and pure. The playlist commands and the subtitle search use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/series_info.h"
#include "util/expected.h"
#include "xtream/xtream_client.h"

namespace vexa::xtream {

// A "get_series_info" reply read into the episode record (a reply that is no object gives
// the empty record).
data::SeriesInfo read_series_info_reply(const nlohmann::json& reply);
[[nodiscard]] Result<data::SeriesInfo, XtreamError> fetch_series_info(
    const XtreamCreds& creds, std::string_view series_id);

// The playable address of an episode: its direct source when that is a web address, else
// for an Xtream access the built "/series/" address (or an id that is itself an address),
// and without an access (an M3U series) the id, which holds the stream address.
std::string episode_address(const data::Episode& episode, const XtreamCreds* access);

// The details of one movie; texts absent when the reply gives none.
struct VodInfo {
    std::optional<std::string> name;
    std::optional<std::string> movie_image;
    std::optional<std::string> plot;
    std::optional<std::string> cast;
    std::optional<std::string> director;
    std::optional<std::string> genre;
    std::optional<std::string> release_date;
    std::optional<std::string> rating;
    std::optional<std::string> youtube_trailer;
    std::optional<std::string> backdrop;
    std::optional<std::string> duration;
    std::optional<std::string> tmdb_id;
    std::optional<std::string> imdb_id;
    std::optional<std::string> video_codec;
    std::optional<std::string> audio_codec;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::string> container_extension;
};

VodInfo read_vod_info_reply(const nlohmann::json& reply);
[[nodiscard]] Result<VodInfo, XtreamError> fetch_vod_info(
    const XtreamCreds& creds, std::string_view stream_id);

// The answer of vod_info: the eighteen keys in order.
nlohmann::ordered_json vod_info_json(const VodInfo& info);

} // namespace vexa::xtream
