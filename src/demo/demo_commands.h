// The command of the demo catalogue: demo_seed.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::demo {

std::span<const commands::CommandEntry> demo_commands();

} // namespace vexa::demo
