// The command-table entries of the movies and the series: listing, counting, one item,
// favourites and the genre lists.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::commands {

std::span<const CommandEntry> catalogue_commands();

} // namespace vexa::commands
