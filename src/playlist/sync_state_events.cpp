/*
 * Builds the states of a load, turns them into JSON and announces them. Announcing serializes
 * first, then logs, stores the state as the last status and finally sends the event. Progress
 * snapshots and final states both take this path, so the stored status follows whatever was
 * announced last.
 */
#include "playlist/sync_state_events.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "commands/event_sink.h"
#include "diagnostics/log.h"

namespace vexa::playlist {
namespace {

using Json = nlohmann::ordered_json;

// The double whose shortest text equals the float's shortest text, so that the JSON
// writer prints 0.3 and not the float's exact binary value 0.30000001192092896.
Json progress_json(const std::optional<double>& progress)
{
    // JSON has no NaN or infinity, so these become null just like a missing value; the
    // indeterminate -1 is finite and passes through as a number.
    if (!progress || !std::isfinite(*progress))
        return nullptr;
    // SyncProgress widened a float to fill this double, so narrowing it back loses nothing.
    const std::string text = fmt::format("{}", static_cast<float>(*progress));
    return std::strtod(text.c_str(), nullptr);
}

Json string_list(const std::vector<std::string>& list)
{
    // Made an array up front, so an empty list is written as [] and not null.
    Json out = Json::array();
    for (const auto& item : list)
        out.push_back(item);
    return out;
}

} // namespace

Json serialize_sync_state(const data::SyncState& state)
{
    Json out = Json::object();
    // Each status writes only its own members; a Done state, for example, carries no progress and
    // an Error state no counts.
    switch (state.status) {
    case data::SyncStatus::Idle:
        out["status"] = "idle";
        break;
    case data::SyncStatus::Syncing:
        out["status"] = "syncing";
        out["playlistId"] = state.playlist_id;
        out["phase"] = state.phase;
        out["live"] = state.live;
        out["vod"] = state.vod;
        out["series"] = state.series;
        out["progress"] = progress_json(state.progress);
        out["running"] = string_list(state.running);
        out["finished"] = string_list(state.finished);
        break;
    case data::SyncStatus::Done:
        out["status"] = "done";
        out["playlistId"] = state.playlist_id;
        out["live"] = state.live;
        out["vod"] = state.vod;
        out["series"] = state.series;
        out["guide"] = state.guide;
        break;
    case data::SyncStatus::Error:
        out["status"] = "error";
        out["playlistId"] = state.playlist_id;
        out["message"] = state.message;
        break;
    }
    return out;
}

// The progress emitter calls this with the progress mutex held, so the last_status lock is taken
// inside that one. Code that holds last_status must therefore not update the progress, or the two
// could deadlock.
void emit_sync_state(
    data::PlaylistLoadControl& control, commands::EventSink* events, const data::SyncState& state)
{
    // A text that is not UTF-8 would make the JSON writer throw; the state is then still
    // logged and stored, and only its event is skipped.
    std::optional<Json> payload;
    std::string text;
    try {
        payload = serialize_sync_state(state);
        // Building the object accepts invalid bytes; it is this dump that checks them, so it must
        // run before the event is sent.
        text = payload->dump();
    } catch (const std::exception&) {
        // The payload was already set when dump threw; clearing it is what makes the event below
        // be skipped.
        payload.reset();
    }
    if (state.status == data::SyncStatus::Syncing)
        diagnostics::log_info(SYNC_LOG_TARGET, "sync: {} ({} live, {} movies, {} series)", state.phase,
            state.live, state.vod, state.series);
    else
        diagnostics::log_info(SYNC_LOG_TARGET, "sync: {}", text);
    // The lock covers only the copy and is released before the event goes out. Storing first means
    // that whoever reads the status on receiving the event finds this state or a newer one.
    control.last_status.with_lock([&](data::SyncState& last) { last = state; });
    if (events != nullptr && payload)
        events->emit(SYNC_STATE_EVENT, *payload);
}

// The phase, progress and phase lists keep their defaults, as a Done state does not write them.
data::SyncState done_sync_state(
    std::int64_t playlist_id, std::uint64_t live, std::uint64_t vod, std::uint64_t series, bool guide)
{
    data::SyncState state;
    state.status = data::SyncStatus::Done;
    state.playlist_id = playlist_id;
    state.live = live;
    state.vod = vod;
    state.series = series;
    state.guide = guide;
    return state;
}

// The message goes into its own field, not into phase, which only a Syncing state writes.
data::SyncState error_sync_state(std::int64_t playlist_id, std::string message)
{
    data::SyncState state;
    state.status = data::SyncStatus::Error;
    state.playlist_id = playlist_id;
    state.message = std::move(message);
    return state;
}

} // namespace vexa::playlist
