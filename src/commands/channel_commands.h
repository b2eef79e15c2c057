// The command-table entries of the live channels: listing, counting, groups, one channel, the
// hidden ones, favourites and recording that a channel was opened.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::commands {

std::span<const CommandEntry> channel_commands();

} // namespace vexa::commands
