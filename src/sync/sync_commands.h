// The page's commands of device sync: four that only talk to the engine (state, pull, flush,
// foreground) and four that talk to the sync service (pairing code, join, group status, unlink)
// on the blocking pool, changing the local membership only once the service has accepted.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::sync {

std::span<const commands::CommandEntry> sync_commands();

} // namespace vexa::sync
