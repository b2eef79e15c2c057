// The command-table entries of the library store: the data counts and data clearing of the
// settings screen.
#pragma once

#include "commands/command_table.h"

#include <span>

namespace vexa::library {

std::span<const commands::CommandEntry> data_commands();

} // namespace vexa::library
