/*
 * Turns the loosely typed JSON of two detail replies into plain records, and builds the address an
 * episode is played from. Each fetch sends its action through xtream_api_get, hands a failure back
 * to the caller and gives the reply to a reader that needs no network. The readers go through
 * small lookup helpers that accept a null object, so a missing section of the reply ends in absent
 * fields instead of a failure. No state is kept between calls.
 */
#include "xtream/xtream_details.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "data/json_form.h"

namespace vexa::xtream {
namespace {

using Json = nlohmann::json;

// A member of another type counts as missing: "info": [] is treated like a reply without "info",
// so callers may look inside the result without a further type check.
const Json* object_member(const Json& object, std::string_view key)
{
    const Json* member = json_member(object, key);
    return member != nullptr && member->is_object() ? member : nullptr;
}

// Carries an absent parent through: a null object gives a null member, the same value the field
// readers get for a missing key. This lets the callers read from `info` or `video` without testing
// them first.
const Json* member_of(const Json* object, std::string_view key)
{
    return object == nullptr ? nullptr : json_member(*object, key);
}

std::optional<std::string> text_of(const Json* object, std::string_view key)
{
    return reply_text_field(member_of(object, key));
}

// The second key is asked only when the first gives no text, so the order of the two keys decides
// which one wins when a reply has both.
std::optional<std::string> first_text(const Json* object, std::string_view key, std::string_view fallback)
{
    if (auto text = text_of(object, key))
        return text;
    return text_of(object, fallback);
}

// A length as panels write "duration", "HH:MM:SS". Some send only "duration_secs": they get
// the same text made from it, so that what reads the field meets one shape.
std::optional<std::string> duration_of(const Json* info)
{
    auto text = text_of(info, "duration");
    if (text && !text->empty())
        return text;
    const auto seconds = reply_int_field(member_of(info, "duration_secs"));
    // Zero and negative lengths mean the length is unknown; they must not become "00:00:00".
    if (!seconds || *seconds <= 0)
        return text;
    // Hours are not wrapped at a day: 5025 seconds give "01:23:45", and 360000 give "100:00:00".
    // The largest 64-bit value has 16 digits of hours, so with minutes, seconds and the end mark
    // it needs 23 of the 48 bytes.
    char clock[48];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", static_cast<long long>(*seconds / 3600),
        static_cast<long long>(*seconds / 60 % 60), static_cast<long long>(*seconds % 60));
    return std::string(clock);
}

// A season key as a number: an optional sign and digits, untrimmed.
std::optional<std::int64_t> season_key_number(std::string_view key)
{
    return parse_decimal_i64(key);
}

// Only the id is required, since the address is built from it; an element without one gives none
// and is skipped by read_season. The other fields fall back to a default or stay absent.
std::optional<data::Episode> read_episode(const Json& element, std::string_view season_key)
{
    if (!element.is_object())
        return std::nullopt;
    auto id = reply_text_field(json_member(element, "id"));
    if (!id)
        return std::nullopt;
    const Json* info = object_member(element, "info");
    data::Episode episode;
    episode.id = std::move(*id);
    episode.episode_num = reply_int_field(json_member(element, "episode_num")).value_or(0);
    episode.title = text_of(&element, "title").value_or("");
    episode.container_extension = text_of(&element, "container_extension").value_or("mp4");
    // The episode's own season wins over the key it was listed under. Without it, the key "3"
    // gives 3, and a key that is no number, such as "Extras", gives 1.
    if (auto season = reply_int_field(json_member(element, "season")))
        episode.season = *season;
    else
        episode.season = season_key_number(season_key).value_or(1);
    // Picture and plot are taken from the episode itself first and from its nested "info" only
    // when absent there.
    episode.movie_image = text_of(&element, "movie_image");
    if (!episode.movie_image)
        episode.movie_image = first_text(info, "movie_image", "still_path");
    episode.plot = text_of(&element, "plot");
    if (!episode.plot)
        episode.plot = text_of(info, "plot");
    episode.direct_source = text_of(&element, "direct_source");
    episode.duration = duration_of(info);
    return episode;
}

std::vector<data::Episode> read_season(const Json& value, std::string_view season_key)
{
    std::vector<data::Episode> episodes;
    if (value.is_array()) {
        for (const Json& element : value)
            if (auto episode = read_episode(element, season_key))
                episodes.push_back(std::move(*episode));
    } else if (value.is_object()) {
        // Some panels key a season's episodes by number; those keys order them first.
        std::vector<std::pair<std::int64_t, data::Episode>> keyed;
        // The JSON object yields its keys in text order, "10" before "2", so the keys are turned
        // into numbers for sorting. A key that is no number gets the largest value and goes last.
        for (const auto& [key, element] : value.items())
            if (auto episode = read_episode(element, season_key))
                keyed.emplace_back(season_key_number(key).value_or(std::numeric_limits<std::int64_t>::max()),
                    std::move(*episode));
        std::stable_sort(
            keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [number, episode] : keyed)
            episodes.push_back(std::move(episode));
    }
    // The episode number has the last word. Because the sort is stable, the order built above
    // still decides between equal numbers, for example when no episode has a number and all are 0.
    if (episodes.size() >= 2)
        std::stable_sort(episodes.begin(), episodes.end(),
            [](const data::Episode& a, const data::Episode& b) { return a.episode_num < b.episode_num; });
    return episodes;
}

std::vector<std::string> read_backdrops(const Json* value)
{
    std::vector<std::string> backdrops;
    if (value == nullptr)
        return backdrops;
    if (value->is_string()) {
        // A single address is kept exactly as sent.
        if (!value->get_ref<const std::string&>().empty())
            backdrops.push_back(value->get<std::string>());
    } else if (value->is_array()) {
        // Elements that give no text are dropped, so the list can be shorter than the array sent.
        for (const Json& element : *value)
            if (auto text = reply_text_field(&element))
                backdrops.push_back(std::move(*text));
    }
    return backdrops;
}

// Gives one picture where read_backdrops gives all. A single text is returned untrimmed, but here
// the word "null" counts as no picture.
std::optional<std::string> first_backdrop(const Json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (text.empty() || text == "null")
            return std::nullopt;
        return text;
    }
    if (value->is_array())
        for (const Json& element : *value)
            if (auto text = reply_text_field(&element))
                return text;
    return std::nullopt;
}

} // namespace

data::SeriesInfo read_series_info_reply(const Json& reply)
{
    data::SeriesInfo series;
    if (!reply.is_object())
        return series;
    const Json* info = object_member(reply, "info");
    data::SeriesDetail& d = series.info;
    d.name = text_of(info, "name").value_or("");
    d.cover = text_of(info, "cover");
    d.plot = text_of(info, "plot");
    d.cast = text_of(info, "cast");
    d.director = text_of(info, "director");
    d.genre = text_of(info, "genre");
    d.release_date = first_text(info, "releaseDate", "release_date");
    d.rating = text_of(info, "rating");
    d.backdrop_path = read_backdrops(member_of(info, "backdrop_path"));
    d.youtube_trailer = text_of(info, "youtube_trailer");
    d.episode_run_time = text_of(info, "episode_run_time");
    d.tmdb_id = first_text(info, "tmdb", "tmdb_id");

    const Json* seasons = object_member(reply, "episodes");
    // Seasons are read from an object only, as its keys name them. A season without a readable
    // episode still gets its entry, with an empty list.
    if (seasons != nullptr)
        for (const auto& [key, value] : seasons->items())
            series.episodes[key] = read_season(value, key);
    return series;
}

Result<data::SeriesInfo, XtreamError> fetch_series_info(const XtreamCreds& creds, std::string_view series_id)
{
    // The id is appended to the query as it is, so the caller must pass one that needs no
    // encoding.
    const Json reply
        = VEXA_TRY(xtream_api_get(creds, "get_series_info", "&series_id=" + std::string(series_id)));
    return read_series_info_reply(reply);
}

std::string episode_address(const data::Episode& episode, const XtreamCreds* access)
{
    // Tested before the access, so that a direct web address wins for both kinds of playlist. Any
    // other text in this field is passed over.
    if (episode.direct_source && episode.direct_source->starts_with("http"))
        return *episode.direct_source;
    if (access == nullptr)
        return episode.id;
    // An id that is already an address would be broken by the server prefix and the extension.
    if (episode.id.starts_with("http://") || episode.id.starts_with("https://"))
        return episode.id;
    // Both arms as views: a text literal beside a string would make the condition a temporary
    // string, which the view would outlive.
    const std::string_view ext
        = episode.container_extension.empty() ? std::string_view("mp4") : std::string_view(episode.container_extension);
    // The prefix ends in a slash, so id 42 with extension "mkv" gives
    // "{server}/series/{u}/{p}/42.mkv".
    return xtream_path_prefix(*access, "series") + episode.id + "." + std::string(ext);
}

// Collects one flat record from four places: the descriptions from "info", the codecs and picture
// size from its "video" and "audio", and the file extension from "movie_data", which also supplies
// the name when "info" has none.
VodInfo read_vod_info_reply(const Json& reply)
{
    const Json* info = reply.is_object() ? object_member(reply, "info") : nullptr;
    const Json* movie = reply.is_object() ? object_member(reply, "movie_data") : nullptr;
    const Json* video = info != nullptr ? object_member(*info, "video") : nullptr;
    const Json* audio = info != nullptr ? object_member(*info, "audio") : nullptr;
    VodInfo v;
    v.name = text_of(info, "name");
    if (!v.name)
        v.name = text_of(movie, "name");
    v.movie_image = text_of(info, "movie_image");
    v.plot = first_text(info, "plot", "description");
    v.cast = text_of(info, "cast");
    v.director = text_of(info, "director");
    v.genre = text_of(info, "genre");
    v.release_date = first_text(info, "releasedate", "release_date");
    v.rating = text_of(info, "rating");
    v.youtube_trailer = text_of(info, "youtube_trailer");
    v.backdrop = first_backdrop(member_of(info, "backdrop_path"));
    v.duration = duration_of(info);
    v.tmdb_id = first_text(info, "tmdb_id", "tmdb");
    v.imdb_id = first_text(info, "imdb_id", "imdbid");
    v.video_codec = text_of(video, "codec_name");
    v.audio_codec = text_of(audio, "codec_name");
    // A width or height of 0 means that the reply gave no usable number.
    v.width = reply_int_field(member_of(video, "width")).value_or(0);
    v.height = reply_int_field(member_of(video, "height")).value_or(0);
    v.container_extension = text_of(movie, "container_extension");
    return v;
}

Result<VodInfo, XtreamError> fetch_vod_info(const XtreamCreds& creds, std::string_view stream_id)
{
    const Json reply = VEXA_TRY(xtream_api_get(creds, "get_vod_info", "&vod_id=" + std::string(stream_id)));
    return read_vod_info_reply(reply);
}

nlohmann::ordered_json vod_info_json(const VodInfo& v)
{
    using data::optional_json;
    // The ordered JSON type keeps the keys in the order of assignment, where the plain one would
    // sort them, so moving a line below changes the answer. Each key is written even when its
    // field is absent.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = optional_json(v.name);
    out["movie_image"] = optional_json(v.movie_image);
    out["plot"] = optional_json(v.plot);
    out["cast"] = optional_json(v.cast);
    out["director"] = optional_json(v.director);
    out["genre"] = optional_json(v.genre);
    out["release_date"] = optional_json(v.release_date);
    out["rating"] = optional_json(v.rating);
    out["youtube_trailer"] = optional_json(v.youtube_trailer);
    out["backdrop"] = optional_json(v.backdrop);
    out["duration"] = optional_json(v.duration);
    out["tmdb_id"] = optional_json(v.tmdb_id);
    out["imdb_id"] = optional_json(v.imdb_id);
    out["video_codec"] = optional_json(v.video_codec);
    out["audio_codec"] = optional_json(v.audio_codec);
    out["width"] = v.width;
    out["height"] = v.height;
    out["container_extension"] = optional_json(v.container_extension);
    return out;
}

} // namespace vexa::xtream
