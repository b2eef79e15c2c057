// Applying other devices' changes: a pulled record names its playlist by the cross-device
// identity and its item by a portable reference; these functions find the local playlists and
// rows they stand for and write favourites, watch progress, hidden lists, category orders and a
// few settings. Nothing found locally is no error. Engine thread, with the outbox suppressed;
// the writer lock is taken separately for each lookup and each write.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::data {
class Writer;
}

namespace vexa::sync {

class SyncHandle;
struct SyncRecord;

struct SyncApplyContext {
    struct LocalPlaylist {
        std::int64_t id = 0;
        bool xtream = false;
    };
    // Identity → local playlists with it, in id order; empty when the listing failed.
    std::map<std::string, std::vector<LocalPlaylist>> playlists;

    // (playlist id, table) → digest of the trimmed stream address → row ids (in id order; one
    // stream is often listed in several groups); M3U playlists only, filled on first use and kept
    // for the page.
    std::unique_ptr<std::mutex> cache_mutex = std::make_unique<std::mutex>(); // boxed: the context moves
    std::map<std::pair<std::int64_t, std::string>, std::map<std::string, std::vector<std::int64_t>>>
        ref_cache;
};

// The playlist map of the library as it stands (one listing under the writer lock).
SyncApplyContext make_apply_context(data::Writer& writer);

// Applies one record; a failure carries the text the pull logs. Records of other kinds, with
// too few key segments or naming nothing local succeed without effect.
[[nodiscard]] Result<void, std::string> apply_sync_records(
    SyncHandle& handle, SyncApplyContext& context, const SyncRecord& record);

// `table` is "channels" or "vod". The first of the identity's playlists with a hit wins.
std::optional<std::int64_t> find_item_by_ref(data::Writer& writer, SyncApplyContext& context,
    std::string_view table, const std::string& identity, const std::string& ref);
// Every channel of that playlist that the reference names: rows that carry one stream address
// play the same stream, so a record naming the address concerns all of them.
std::vector<std::int64_t> find_channels_by_ref(
    data::Writer& writer, SyncApplyContext& context, const std::string& identity, const std::string& ref);
// By the series id as sent; an M3U series id ("{playlist id}_{hash}", made from the sending
// device's id of the playlist) that matches nothing is looked up by its hash under this
// device's ids of the identity's M3U playlists.
std::optional<std::int64_t> find_series_id(
    data::Writer& writer, SyncApplyContext& context, const std::string& identity, const std::string& series_id);

// For each playlist, the stream addresses the channel references ("sid:…", "url:…") stand for;
// an unknown reference passes unchanged. Each list sorted by bytes, without duplicates.
std::vector<std::vector<std::string>> channel_ref_index(
    data::Writer& writer, const std::vector<std::int64_t>& playlist_ids, const std::vector<std::string>& refs);

// The `app` settings object with a SETTINGS payload applied; nothing when the payload changes
// nothing. Values the page could not read are passed over (see the .cpp for the rules).
std::optional<nlohmann::json> apply_settings_payload(nlohmann::json app, const nlohmann::json& payload);

} // namespace vexa::sync
