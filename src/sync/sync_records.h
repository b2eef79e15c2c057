// The vocabulary of device sync: the stored group membership, the cross-device identity of a
// playlist, the references that name a channel, movie or series on every device, item keys and
// payloads. Two devices holding the same provider account or M3U address compute the same
// identities, so a record written on one is understood on the other. Pure; any thread.
#pragma once

#include "account/sync_membership.h"
#include "data/playlist.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::sync {

// Record kinds, as stored in `sync_outbox.kind` and sent on the wire.
inline constexpr std::string_view KIND_FAVORITE = "FAVORITE";
inline constexpr std::string_view KIND_HIDDEN = "HIDDEN";
inline constexpr std::string_view KIND_ORDER = "ORDER";
inline constexpr std::string_view KIND_WATCH = "WATCH";
inline constexpr std::string_view KIND_SETTINGS = "SETTINGS";

// Limits of the sync service that the outbox keeps.
inline constexpr std::size_t MAX_ITEM_KEY_BYTES = 256;
inline constexpr std::size_t MAX_PAYLOAD_BYTES = 8192;

// The stored group membership lives with the account, which the device record updates.
using account::load_sync_membership;
using account::parse_sync_membership;
using account::save_sync_membership;
using account::serialize_sync_membership;
using account::SyncMembership;
using account::SyncReplay;

// The playlist's identity on every device, or nothing for a playlist that does not sync (the
// demo playlist, an M3U playlist without address, an Xtream playlist without server or user).
std::optional<std::string> playlist_sync_identity(const data::Playlist& playlist);

// A channel's or movie's reference: the stream id on an Xtream playlist when it is not empty,
// else the digest of the trimmed stream address.
std::string item_sync_ref(
    bool xtream, const std::optional<std::string>& stream_id, std::string_view stream_url);

// "wh:{identity}:{kind word}:{id}", with ":{episode}" added when an episode is given.
std::string watch_item_key(std::string_view identity, std::string_view kind_word, std::string_view id,
    const std::optional<std::string>& episode);

// The WATCH payload: progressMs, durationMs, watchedAt (now), type, completed, name, cover.
nlohmann::json watch_payload(std::int64_t progress_ms, std::int64_t duration_ms, std::string_view type,
    std::string_view name, const std::optional<std::string>& cover);

// The SETTINGS payload built from the page's `app` settings object.
nlohmann::json settings_payload(const nlohmann::json& app_settings);

} // namespace vexa::sync
