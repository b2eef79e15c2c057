// The services a playlist load takes from the application's shared state: the event sink,
// the background-work tracker and the device-sync engine's handle. Any thread.
#pragma once

#include "playlist/sync_run.h"

namespace vexa::commands {
class StateRegistry;
}

namespace vexa::playlist {

// What is registered now; a missing one is left empty (no events, nobody told, untracked).
SyncServices sync_services_from(const commands::StateRegistry& states);

} // namespace vexa::playlist
