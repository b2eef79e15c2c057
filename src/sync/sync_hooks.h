// Change hooks: every local change that the user's other devices should see passes through one of
// these right after its own database write, on the caller's thread and through the caller's
// locked writer connection. A hook reads what it needs, builds the record and puts it into the
// outbox; it never talks to the network, never wakes the sync engine (its caller does, after
// releasing nothing it still needs) and never fails its caller: every failure is swallowed.
#pragma once

#include "data/app_error.h"
#include "data/playlist.h"
#include "data/sql_params.h"
#include "data/watch_history.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::data {
class Connection;
class Statement;
} // namespace vexa::data

namespace vexa::sync {

// While set on a thread (the engine applying pulled records), the hooks called on that thread
// queue nothing, so other devices' changes are never sent back. Other threads are unaffected.
bool suppress_outbox();
void set_suppress_outbox(bool suppress);

// Sets the flag for a scope and restores the previous value.
class SuppressOutbox {
public:
    SuppressOutbox()
        : m_previous(suppress_outbox())
    {
        set_suppress_outbox(true);
    }
    ~SuppressOutbox() { set_suppress_outbox(m_previous); }
    SuppressOutbox(const SuppressOutbox&) = delete;
    SuppressOutbox& operator=(const SuppressOutbox&) = delete;

private:
    bool m_previous;
};

enum class Force { No, Yes };

// Drops every queued record (the device left its sync group). Errors are dropped.
void outbox_clear(data::Connection& writer);

// Queues (kind, key) with the payload's compact JSON, replacing a record already queued for the
// item. A key over 256 bytes or a payload over 8192 bytes is not queued: it is logged and the
// item's queued record is removed, so that no older version is pushed either.
void outbox_put(data::Connection& writer, std::string_view kind, std::string_view item_key,
    const nlohmann::json& payload);

void hook_settings_changed(data::Connection& writer, const nlohmann::json& app_settings);

// Progress of what plays. Unforced, an item's record is replaced at most once a minute.
void hook_watch_recorded(data::Connection& writer, const data::WatchUpdate& update, Force force);

void hook_channel_favorite(data::Connection& writer, std::int64_t channel_id, bool favorite);
void hook_vod_favorite(data::Connection& writer, std::int64_t vod_id, bool favorite);
void hook_series_favorite(data::Connection& writer, std::int64_t series_id, bool favorite);

// A stored per-playlist preference. For "hidden_channels" the channels' hidden flags follow the
// list first, whether or not anything is queued; a failure there is answered (nothing was
// queued then), so that the caller can undo the stored list with it. Queueing failures are
// swallowed as in every hook.
[[nodiscard]] Result<void, data::AppError> hook_prefs_changed(
    data::Connection& writer, std::int64_t playlist_id, std::string_view key, const nlohmann::json& value);

// Reports every row selected by `filter` ("WHERE id=?1", "WHERE type=?1" or empty) to device
// sync as a removal. Called right before those rows are deleted. Never fails.
void queue_watch_deletions(
    data::Connection& writer, std::string_view filter, std::span<const data::SqlParam> params);

// One watch-history row about to be deleted: queues its removal ({"__deleted": true}) under the
// key its progress records use.
void record_user_data_hook(data::Connection& writer, std::string_view type,
    std::optional<std::int64_t> channel_id, std::optional<std::int64_t> vod_id,
    std::optional<std::int64_t> series_id, const std::optional<std::string>& episode_id);

// Hidden-channel entries (stream addresses) as portable references ("sid:{id}", "url:{digest}"),
// sorted by bytes, without duplicates.
std::vector<std::string> channel_sync_ref(
    data::Connection& db, const data::Playlist& playlist, const std::vector<std::string>& entries);

// The rows of the seeding query (channel id, movie id, series id, episode id, progress, duration,
// type) as updates; unreadable rows are skipped.
std::vector<data::WatchUpdate> seed_watch_updates(data::Statement& statement);

nlohmann::json strings_to_json_array(const std::vector<std::string>& values);

} // namespace vexa::sync
