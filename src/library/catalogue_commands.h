// The command-table entries of the movies and the series: listing, counting, one item,
// favourites and the genre lists.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::library {

std::span<const commands::CommandEntry> catalogue_commands();

} // namespace vexa::library
