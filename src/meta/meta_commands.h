// The metadata commands' table entries.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::meta {

std::span<const commands::CommandEntry> meta_commands();

} // namespace vexa::meta
