/*
 * Turns alternative sources into the JSON that the page receives. Each source becomes one object
 * whose keys stay in the order they are assigned, and the list form runs the same conversion on
 * each element, keeping the order it was given.
 */
#include "backup/backup_source.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace vexa::backup {
namespace {

template <typename T> nlohmann::ordered_json or_null(const std::optional<T>& value)
{
    // The key is still written for an absent value, so the page finds the same keys on every
    // source.
    if (!value)
        return nullptr;
    return *value;
}

// The JSON writer prints doubles in their shortest form, so the double nearest to the float's
// own shortest text prints as that text.
nlohmann::ordered_json score_json(float score)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(score))
        return nullptr;
    return std::strtod(fmt::format("{}", score).c_str(), nullptr);
}

} // namespace

nlohmann::ordered_json backup_source_json(const BackupSource& source)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["playlistId"] = source.playlist_id;
    out["playlistName"] = source.playlist_name;
    out["id"] = source.id;
    out["name"] = source.name;
    out["group"] = or_null(source.group);
    out["quality"] = or_null(source.quality);
    out["lang"] = or_null(source.lang);
    out["year"] = or_null(source.year);
    out["score"] = score_json(source.score);
    out["exact"] = source.exact;
    out["samePlaylist"] = source.same_playlist;
    out["streamUrl"] = or_null(source.stream_url);
    out["image"] = or_null(source.image);
    return out;
}

nlohmann::ordered_json backup_sources_json(const std::vector<BackupSource>& sources)
{
    // Made an array from the start, so that no sources give [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& source : sources)
        out.push_back(backup_source_json(source));
    return out;
}

} // namespace vexa::backup
