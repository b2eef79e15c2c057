// The playlist records: a stored playlist row, its kind and the user-editable part that adds or
// replaces one, with their JSON forms, and the address rule for Xtream servers. Pure values and
// functions; any thread may use them.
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

enum class PlaylistKind { M3U, Xtream };

// "M3U" or "XTREAM", as stored in the `type` column and written in JSON.
std::string_view playlist_kind_text(PlaylistKind kind);

// The stored `type` text: "xtream" in any letter case is Xtream, every other text M3U.
PlaylistKind playlist_kind_from_column(std::string_view text);

// JSON accepts only the exact texts "M3U" and "XTREAM".
[[nodiscard]] Result<PlaylistKind, std::string> deserialize_playlist_kind(const nlohmann::json& value);

// One row of `playlists`; the row's creation time stays in the table. `xtream_password` is the
// password as typed (the stored column holds it sealed).
struct Playlist {
    std::int64_t id = 0;
    std::string name;
    PlaylistKind kind = PlaylistKind::M3U;
    std::optional<std::string> url;
    std::optional<std::string> xtream_server;
    std::optional<std::string> xtream_username;
    std::optional<std::string> xtream_password;
    std::optional<std::string> epg_url;
    std::optional<std::int64_t> last_synced;
    std::int64_t channel_count = 0;
    bool has_pin = false;
    std::optional<std::string> remote_id;
    bool live_only = false;

    bool operator==(const Playlist&) const = default;
};

// What the user edits: adds a playlist or replaces those fields of one.
struct NewPlaylist {
    std::string name;
    PlaylistKind kind = PlaylistKind::M3U;
    std::optional<std::string> url;
    std::optional<std::string> xtream_server;
    std::optional<std::string> xtream_username;
    std::optional<std::string> xtream_password;
    std::optional<std::string> epg_url;
    bool has_pin = false;
    std::optional<std::string> remote_id;
    bool live_only = false;

    bool operator==(const NewPlaylist&) const = default;
};

// All thirteen keys, always, in field order; absent values as null.
nlohmann::ordered_json serialize_playlist(const Playlist& playlist);

// Reads the object form: `name` and `type` required, the rest optional; unknown keys ignored.
// The failure is the JSON reader's description of the first mismatch.
[[nodiscard]] Result<NewPlaylist, std::string> deserialize_new_playlist(const nlohmann::json& value);

// Lets the command argument reader take these types by name.
inline Result<NewPlaylist, std::string> read_value(
    const nlohmann::json& value, std::type_identity<NewPlaylist>)
{
    return deserialize_new_playlist(value);
}
inline Result<PlaylistKind, std::string> read_value(
    const nlohmann::json& value, std::type_identity<PlaylistKind>)
{
    return deserialize_playlist_kind(value);
}

// Trimmed, trailing slashes removed, "http://" put in front unless the text begins with
// "http://" or "https://" in any letter case (that scheme is then written in lower case).
// Never fails.
std::string ensure_http_scheme(std::string_view address);

// What an M3U address that no load can read is refused with at add and edit, and what a
// load of one already stored ends with.
inline constexpr std::string_view INVALID_PLAYLIST_ADDRESS_TEXT
    = "This playlist address is not valid. Use an http:// or https:// address with a host, or a local file.";

// Whether a load can read the address: a web address with a host (the rule the panel's
// playlists follow) or a local file as a load opens it ("file:///...", an absolute path, a
// drive path). "http://", "http:///x", "ftp://...", "javascript:" and "data:" are none.
bool is_loadable_playlist_address(std::string_view address);

// An M3U playlist's address, when it has one, must be loadable (or be the demo catalogue's);
// the failure is INVALID_PLAYLIST_ADDRESS_TEXT. Xtream playlists load from their server and
// pass whatever address they hold.
[[nodiscard]] Result<void, std::string> check_playlist_address(const NewPlaylist& playlist);

} // namespace vexa::data
