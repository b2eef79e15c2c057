// The commands of playlist import: starting, following, cancelling playlist loads and
// waking the automatic refresh.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::playlist {

std::span<const commands::CommandEntry> playlist_commands();

} // namespace vexa::playlist
