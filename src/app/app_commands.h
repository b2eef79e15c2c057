// The command-table entries of the application shell: the page's media state, the window
// requests, opening web links, the crash reports and the log folder, and what the running
// shell can do.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::app {

std::span<const commands::CommandEntry> app_commands();

} // namespace vexa::app
