/*
 * Copies the fields of a catalogue record into an ordered JSON object under fixed camelCase keys.
 * The three functions share no state and differ only in their fields. The object keeps its keys in
 * the order they are first assigned, so moving a line here changes the output. Optional fields
 * pass through optional_json, except the few that are written only when they hold a value.
 */
#include "data/catalogue.h"

#include "data/json_form.h"

namespace vexa::data {
namespace {

using OrderedJson = nlohmann::ordered_json;

} // namespace

OrderedJson serialize_channel_row(const Channel& c)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = c.id;
    out["playlistId"] = c.playlist_id;
    out["streamId"] = optional_json(c.stream_id);
    out["name"] = c.name;
    out["logoUrl"] = optional_json(c.logo_url);
    out["streamUrl"] = c.stream_url;
    out["groupName"] = optional_json(c.group_name);
    out["tvgId"] = optional_json(c.tvg_id);
    out["tvgChno"] = optional_json(c.tvg_chno);
    out["catchup"] = optional_json(c.catchup);
    out["catchupSource"] = optional_json(c.catchup_source);
    out["catchupDays"] = c.catchup_days;
    out["sortOrder"] = c.sort_order;
    out["isFavorite"] = c.is_favorite;
    out["lastWatched"] = optional_json(c.last_watched);
    out["watchCount"] = c.watch_count;
    return out;
}

OrderedJson serialize_vod_item(const Vod& v)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = v.id;
    out["playlistId"] = v.playlist_id;
    out["streamId"] = v.stream_id;
    out["name"] = v.name;
    out["coverUrl"] = optional_json(v.cover_url);
    out["plot"] = optional_json(v.plot);
    out["genre"] = optional_json(v.genre);
    out["rating"] = optional_json(v.rating);
    out["releaseDate"] = optional_json(v.release_date);
    out["streamUrl"] = v.stream_url;
    out["sortOrder"] = v.sort_order;
    // The text goes in as one JSON string; it is not parsed into an object.
    if (v.tmdb)
        out["tmdb"] = *v.tmdb;
    out["isFavorite"] = v.is_favorite;
    out["lastWatched"] = optional_json(v.last_watched);
    out["addedAt"] = v.added_at;
    return out;
}

OrderedJson serialize_series_row(const Series& s)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = s.id;
    out["playlistId"] = s.playlist_id;
    out["seriesId"] = s.series_id;
    out["name"] = s.name;
    out["coverUrl"] = optional_json(s.cover_url);
    out["plot"] = optional_json(s.plot);
    out["genre"] = optional_json(s.genre);
    out["rating"] = optional_json(s.rating);
    out["episodeCount"] = s.episode_count;
    // A series read with SERIES_LIST_COLUMNS has no episode text, so its object comes without this
    // key. When the text is there, it is added as a single string, not as nested JSON.
    if (s.raw_episodes_json)
        out["rawEpisodesJson"] = *s.raw_episodes_json;
    if (s.tmdb)
        out["tmdb"] = *s.tmdb;
    out["isFavorite"] = s.is_favorite;
    out["lastWatched"] = optional_json(s.last_watched);
    out["addedAt"] = s.added_at;
    return out;
}

} // namespace vexa::data
