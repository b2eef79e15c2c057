// The subtitle commands' table entries.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::subtitles {

std::span<const commands::CommandEntry> subtitles_commands();

} // namespace vexa::subtitles
