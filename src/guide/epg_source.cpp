/*
 * Builds the JSON form of a guide source key by key, in a fixed order that the ordered JSON type
 * keeps, with the column names turned into camel case.
 */
#include "guide/epg_source.h"

#include "data/json_form.h"

namespace vexa::guide {

nlohmann::ordered_json serialize_epg_source(const EpgSource& s)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = s.id;
    out["playlistId"] = data::optional_json(s.playlist_id);
    out["name"] = s.name;
    out["url"] = s.url;
    out["selected"] = s.selected;
    out["lastSynced"] = data::optional_json(s.last_synced);
    out["lastError"] = data::optional_json(s.last_error);
    out["channels"] = data::optional_json(s.channels);
    return out;
}

} // namespace vexa::guide
