// The device record: what the device service knows of this device (the playlists the user
// registered on the web panel, its sync group, a canonical MAC and key) and how the local
// library is brought in line with it. A refresh runs blocking on its caller's thread (the
// start-up thread or the blocking pool); refreshes are serialised by the account state.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "account/device_identity.h"
#include "util/expected.h"

namespace vexa::account {

struct AccountState;

// The address of the built-in demo playlist, which takes no part in any of this.
inline constexpr std::string_view DEMO_PLAYLIST_URL = "vexa://demo";

// Sent (payload null) after every refresh whose record was applied: the start-up one, the
// command's and the join's, so the page reads the playlists again whoever asked.
inline constexpr std::string_view DEVICE_RECORD_APPLIED_EVENT = "account://refreshed";

struct RemotePlaylistData {
    std::optional<std::string> m3u_url;
    std::optional<std::string> epg_url;
    std::optional<std::string> xtream_server;
    std::optional<std::string> xtream_username;
    std::optional<std::string> xtream_password;

    bool operator==(const RemotePlaylistData&) const = default;
};

struct RemotePlaylist {
    std::string id; // the playlist's id on the panel, kept locally as its remote_id
    std::string name;
    std::string type; // "m3u" in any case is an M3U playlist, anything else Xtream
    bool has_pin = false;
    bool live_only = false;
    std::optional<RemotePlaylistData> data;

    bool operator==(const RemotePlaylist&) const = default;
};

struct SyncInfo {
    std::optional<std::string> role;
    bool in_group = false;
    std::optional<std::string> group_id;

    bool operator==(const SyncInfo&) const = default;
};

struct DeviceRecord {
    // Absent: the record says nothing about playlists (not the same as an empty list).
    std::optional<std::vector<RemotePlaylist>> playlists;
    std::optional<SyncInfo> sync;
    std::optional<std::string> canonical_mac;
    std::optional<std::string> canonical_key;

    bool operator==(const DeviceRecord&) const = default;
};

// Reads the service's answer; other members are ignored, null counts as absent for optional
// members, and a value of the wrong type anywhere makes the whole record unreadable.
[[nodiscard]] Result<DeviceRecord, std::string> read_device_record(const nlohmann::json& value);

// Fetches the record (GET /api/device/{mac}?key=…), applies it and sends
// DEVICE_RECORD_APPLIED_EVENT. A failed request or an unreadable answer is returned and nothing
// is applied. A stop request ends the requests early.
[[nodiscard]] Result<void, PanelError> refresh_device_record(AccountState& state, std::stop_token stop = {});

// Applies a record fetched with `identity` (the copy taken before the fetch), in order: the
// canonical MAC and key, the sync membership, the playlists (one transaction: the library is
// as before or as after; the local copies of removed playlists go after it), the guide sources
// of playlists whose guide address changed, and the upload of local playlists the panel does
// not know. A panel playlist whose playlist, guide or server address is not a web address never
// adds a row nor changes a row's addresses. Never fails; its failures are logged.
void apply_device_record(AccountState& state, const DeviceIdentity& identity, const DeviceRecord& record,
    std::stop_token stop = {});

// The start-up refresh: one attempt, whose failure is only logged; without a service origin it
// logs that once and sends nothing.
void refresh_device_record_at_start(AccountState& state, std::stop_token stop);

// Called inside the playlist reconcile's transaction after each row it writes, so that a test
// can end the process there.
void set_reconcile_step_hook_for_testing(std::function<void()> hook);

} // namespace vexa::account
