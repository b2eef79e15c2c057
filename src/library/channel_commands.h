// The command-table entries of the live channels: listing, counting, groups, one channel, the
// hidden ones, favourites and recording that a channel was opened.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::library {

std::span<const commands::CommandEntry> channel_commands();

} // namespace vexa::library
