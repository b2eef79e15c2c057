// The command-table entries of playback: player_info, player_create, player_destroy,
// player_load, player_command, player_set_bounds, player_set_visible, player_get_property
// and player_set_property. Each fetches the PlayerRegistry (state "reg") and rejects with
// the text of its PlayerError.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace vexa::player {

std::span<const commands::CommandEntry> player_commands();

} // namespace vexa::player
