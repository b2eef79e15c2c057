// The command-table entries of the settings and the per-playlist preferences.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::library {

std::span<const commands::CommandEntry> settings_commands();

} // namespace vexa::library
