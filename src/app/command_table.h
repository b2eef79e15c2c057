// The one command table of the program: every area's entries joined. Built on first use,
// read-only after; any thread.
#pragma once

#include "commands/dispatcher.h"

namespace vexa::app {

const commands::CommandTable& command_table();

} // namespace vexa::app
