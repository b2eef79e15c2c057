// A programme-guide source of a playlist (table `epg_sources`) and its JSON form. Ids are
// "auto_{playlist}" (the provider's guide), "custom_{playlist}" (the address stored with the
// playlist) or "user_{n}" (added by the user). Pure values; any thread may use them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::guide {

struct EpgSource {
    std::string id;
    std::optional<std::int64_t> playlist_id; // absent: shared by every playlist
    std::string name;
    std::string url; // stored untrimmed
    bool selected = false;
    std::optional<std::int64_t> last_synced;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> channels;

    bool operator==(const EpgSource&) const = default;
};

inline constexpr std::string_view EPG_SOURCE_COLUMNS
    = "id, playlist_id, name, url, selected, last_synced, last_error, channels";

// Every key always written, absent values as null.
nlohmann::ordered_json serialize_epg_source(const EpgSource& source);

} // namespace vexa::guide
