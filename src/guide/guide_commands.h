// The command-table entries of the programme guide: the guide queries (coverage, now and
// next, a time window, one channel) and the guide sources of a playlist.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::guide {

std::span<const commands::CommandEntry> guide_commands();

} // namespace vexa::guide
