// The command-table entries of the playlists: list, read, add, change and delete one, count
// what one holds, and take a playlist file into the application's own folder.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::commands {

std::span<const CommandEntry> playlist_commands();

} // namespace vexa::commands
