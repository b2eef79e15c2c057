// The progress record of a playlist load, kept as the last status of the playlist-load
// control (app_state.h). Plain data; the load thread writes it, commands copy it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::data {

enum class SyncStatus { Idle, Syncing, Done, Error };

struct SyncState {
    SyncStatus status = SyncStatus::Idle;
    std::int64_t playlist_id = 0; // syncing, done, error
    std::string phase; // syncing
    std::uint64_t live = 0; // syncing, done
    std::uint64_t vod = 0; // syncing, done
    std::uint64_t series = 0; // syncing, done
    std::optional<double> progress; // syncing: a fraction, -1 while indeterminate
    std::vector<std::string> running; // syncing: phase names
    std::vector<std::string> finished; // syncing: phase names
    bool guide = false; // done
    std::string message; // error
};

} // namespace vexa::data
