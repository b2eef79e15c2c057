// Publishing the status of playlist loads: the JSON form of a SyncState (the payload of the
// "sync://state" event and the answer of sync_state), and the emitter that logs a state,
// keeps it as the last one and sends it to the page. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/app_state.h"
#include "data/sync_state.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::playlist {

inline constexpr std::string_view SYNC_STATE_EVENT = "sync://state";
inline constexpr std::string_view SYNC_LOG_TARGET = "vizuzidevadovizud_eri::playlist::sync";

// {"status": "idle" | "syncing" | "done" | "error", then the form's fields in order}.
// `progress` is the shortest decimal of its single-precision value (-1.0, 0.5, 1.0), or
// null when not finite.
nlohmann::ordered_json serialize_sync_state(const data::SyncState& state);

// Logs the state, stores it as the control's last status and sends "sync://state" (when
// `events` is given). Lock order: the caller's progress mutex, then the last-status mutex.
void emit_sync_state(
    data::PlaylistLoadControl& control, commands::EventSink* events, const data::SyncState& state);

// The Done and Error forms.
data::SyncState done_sync_state(
    std::int64_t playlist_id, std::uint64_t live, std::uint64_t vod, std::uint64_t series, bool guide);
data::SyncState error_sync_state(std::int64_t playlist_id, std::string message);

} // namespace vexa::playlist
