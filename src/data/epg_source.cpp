/*
 * Builds the JSON object for one guide source, with keys in the order they are assigned; an
 * optional field without a value keeps its key and becomes null.
 */
#include "data/epg_source.h"

#include "data/json_form.h"

namespace vexa::data {

nlohmann::ordered_json serialize_epg_source(const EpgSource& s)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = s.id;
    out["playlistId"] = optional_json(s.playlist_id);
    out["name"] = s.name;
    out["url"] = s.url;
    out["selected"] = s.selected;
    out["lastSynced"] = optional_json(s.last_synced);
    out["lastError"] = optional_json(s.last_error);
    out["channels"] = optional_json(s.channels);
    return out;
}

} // namespace vexa::data
