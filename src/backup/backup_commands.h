// The command-table entries of alternative sources: backup_sources (the copies of what is
// playing), backup_playlists (every playlist's health) and backup_warm (the channel indexes
// of the usable playlists built ahead of time). Each runs on the blocking pool with a read
// connection of its own and rejects a failure with a plain text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backup/backup_source.h"
#include "backup/playlist_health.h"
#include "commands/command_table.h"
#include "data/app_state.h"
#include "util/expected.h"

namespace vexa::backup {

std::span<const commands::CommandEntry> backup_commands();

// The blocking bodies. The error is the text the call is rejected with.
[[nodiscard]] Result<std::vector<BackupSource>, std::string> backup_sources_blocking(const data::AppState& st,
    const std::string& kind, std::int64_t id, const std::vector<std::int64_t>& exclude);
[[nodiscard]] Result<std::vector<BackupPlaylist>, std::string> backup_playlists_blocking(
    const data::AppState& st);
[[nodiscard]] Result<void, std::string> backup_warm_blocking(
    const data::AppState& st, const std::vector<std::int64_t>& exclude);

} // namespace vexa::backup
