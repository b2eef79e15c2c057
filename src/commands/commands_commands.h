// The command-table entries of the command surface itself: the development hooks and the
// pictures folder.
#pragma once

#include "commands/command_table.h"

#include <span>

namespace vexa::commands {

std::span<const CommandEntry> commands_commands();

} // namespace vexa::commands
