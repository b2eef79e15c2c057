// The commands of the playlists: list, read, add, change and delete one, count what one holds,
// take a playlist file into the application's own folder, and start, follow and cancel loads.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::playlist {

std::span<const commands::CommandEntry> playlist_commands();

} // namespace vexa::playlist
