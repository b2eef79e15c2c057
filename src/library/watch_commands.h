// The command-table entries of the watch history: recording progress, reading it back (recent
// entries, a movie's resume point, a series' episodes, what to continue) and removing entries.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::library {

std::span<const commands::CommandEntry> watch_commands();

} // namespace vexa::library
