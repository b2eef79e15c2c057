// The command-table entries of the watch history: recording progress, reading it back (recent
// entries, a movie's resume point, a series' episodes, what to continue) and removing entries.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::commands {

std::span<const CommandEntry> watch_commands();

} // namespace vexa::commands
