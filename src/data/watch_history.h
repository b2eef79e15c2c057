// The watch-history records: what an entry is about, one stored entry, and the progress report
// that `watch_record` receives, with their JSON forms. Pure values; any thread may use them.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/expected.h"

namespace vexa::data {

enum class WatchKind { Live, Vod, Series };

// "LIVE", "VOD" or "SERIES": the `type` column, SQL text and JSON.
std::string_view watch_kind_text(WatchKind kind);

// The stored text: "SERIES" and "VOD" exactly; every other text, "LIVE" included, is Live.
WatchKind watch_kind_from_column(std::string_view text);

// A string naming the kind exactly, or an object whose single key names it with a null value.
[[nodiscard]] Result<WatchKind, std::string> deserialize_watch_kind(const nlohmann::json& value);

struct WatchEntry {
    std::int64_t id = 0;
    std::optional<std::int64_t> channel_id;
    std::optional<std::int64_t> vod_id;
    std::optional<std::int64_t> series_id;
    std::optional<std::string> episode_id;
    std::int64_t watched_at = 0;
    std::int64_t progress_ms = 0;
    std::int64_t duration_ms = 0;
    WatchKind type = WatchKind::Live;

    bool operator==(const WatchEntry&) const = default;
};

struct WatchUpdate {
    WatchKind type = WatchKind::Live;
    std::optional<std::int64_t> channel_id;
    std::optional<std::int64_t> vod_id;
    std::optional<std::int64_t> series_id;
    std::optional<std::string> episode_id;
    std::int64_t progress_ms = 0;
    std::int64_t duration_ms = 0;

    bool operator==(const WatchUpdate&) const = default;
};

inline constexpr std::string_view WATCH_COLUMNS
    = "id, channel_id, vod_id, series_id, episode_id, watched_at, progress_ms, duration_ms, type";

// Every key always written, absent values as null.
nlohmann::ordered_json serialize_watch_entry(const WatchEntry& entry);

// The object form the page sends, or the array form with the fields in declared order (the
// first five required, the last two optional).
[[nodiscard]] Result<WatchUpdate, std::string> deserialize_watch_update(const nlohmann::json& value);

// Lets the command argument reader take these types by name.
inline Result<WatchKind, std::string> read_value(
    const nlohmann::json& value, std::type_identity<WatchKind>)
{
    return deserialize_watch_kind(value);
}
inline Result<WatchUpdate, std::string> read_value(
    const nlohmann::json& value, std::type_identity<WatchUpdate>)
{
    return deserialize_watch_update(value);
}

} // namespace vexa::data
