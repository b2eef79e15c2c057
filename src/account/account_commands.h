// The commands of the device account: the identity and its key, the device record's refresh,
// and the playlist changes that go to the web panel first and to the library second.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::account {

std::span<const commands::CommandEntry> account_commands();

} // namespace vexa::account
