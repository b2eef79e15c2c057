// The recording commands' table entries.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::recording {

std::span<const commands::CommandEntry> recording_commands();

} // namespace vexa::recording
