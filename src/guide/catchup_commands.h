// The command-table entries of catch-up: the archive address of a programme, the address for
// a position inside one (for seeking), and the programmes of a channel that can be watched
// again.
#pragma once

#include <cstdint>
#include <span>

#include "commands/command_table.h"

namespace vexa::guide {

std::span<const commands::CommandEntry> catchup_commands();

// `start` moved down to the previous multiple of `granularity_ms` (also below zero).
std::int64_t align_down(std::int64_t start, std::int64_t granularity_ms);

} // namespace vexa::guide
