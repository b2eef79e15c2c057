#include "data/epg_source.h"

namespace vexa::data {
namespace {

template <typename T> nlohmann::ordered_json optional_json(const std::optional<T>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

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
