// Playlists on the device service's web panel: the body that adds or changes one, the
// panel's answer to it, and the three requests (add, change, remove) for this device. The
// requests are blocking and take no lock; call them with an identity copied beforehand.
// Any thread.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "account/device_identity.h"
#include "data/playlist.h"
#include "util/expected.h"

namespace vexa::account {

struct AccountState;

// The panel's playlist as it answers an add or change.
struct AddedPlaylist {
    std::string id;
    std::string name;
    std::string type;

    bool operator==(const AddedPlaylist&) const = default;
};

struct PlaylistResponse {
    std::optional<bool> success;
    std::optional<std::string> error;
    std::optional<AddedPlaylist> playlist;

    bool operator==(const PlaylistResponse&) const = default;
};

// Null counts as absent for the optional members; any other type makes the answer unreadable.
[[nodiscard]] Result<PlaylistResponse, std::string> read_playlist_response(const nlohmann::json& value);

// The access an Xtream panel's playlist address carries.
struct XtreamAccess {
    std::string server; // "{scheme}://{host}[:{port}]", a default port left out
    std::string username;
    std::string password;

    bool operator==(const XtreamAccess&) const = default;
};

// The server, user name and password of an address whose path holds "get.php" or ends in
// "/playlist.m3u" or "/playlist.m3u8" and whose query names both; nothing otherwise.
std::optional<XtreamAccess> parse_xtream_url(std::string_view address);

// The JSON body that adds or changes a playlist on the panel: name, type, then the address
// members of its kind that it has, the guide address when not empty, live_only, and the PIN
// only when one is given (the empty one included).
nlohmann::ordered_json playlist_panel_body(
    const data::NewPlaylist& playlist, const std::optional<std::string>& pin);

// POST /api/device/{mac}/playlist?key=…: an answer that is not a PlaylistResponse is Unexpected.
// A stop request ends it as a network failure.
[[nodiscard]] Result<PlaylistResponse, PanelError> panel_add_playlist(const AccountState& state,
    const DeviceIdentity& identity, const nlohmann::ordered_json& body, std::stop_token stop = {});

// PUT /api/device/{mac}/playlist/{remote id}?key=…, read like the add.
[[nodiscard]] Result<PlaylistResponse, PanelError> playlist_update_remote_blocking(const AccountState& state,
    const DeviceIdentity& identity, std::string_view remote_id, const nlohmann::ordered_json& body);

// DELETE /api/device/{mac}/playlist/{remote id}?key=…; the answer's body is not read.
[[nodiscard]] Result<void, PanelError> playlist_delete_remote_blocking(
    const AccountState& state, const DeviceIdentity& identity, std::string_view remote_id);

} // namespace vexa::account
