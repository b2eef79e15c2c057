// The form of a command-table entry. Each area lists its entries in its own
// `<area>_commands.cpp` (a function returning a span); the application joins the lists
// into the one table that the dispatcher matches against.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "commands/call.h"

namespace vexa::commands {

// Ordered: on the async pool as Async, but one after another in the order they came with
// every other Ordered call of the same lane (see CommandEntry::lane); lanes run side by side.
enum class Mode { Sync, Async, Ordered };

// The handler owns the call and answers it exactly once: synchronous handlers on the
// bridge thread, asynchronous and ordered ones on a worker of the async pool.
using Handler = void (*)(Call& call);

// The lane of an Ordered call, read from its arguments; the empty text runs the call as
// Async (its handler then answers whatever is wrong with the arguments).
using LaneOf = std::string (*)(const Call& call);

struct CommandEntry {
    std::string_view name;
    Mode mode = Mode::Sync;
    Handler handler = nullptr;
    LaneOf lane = nullptr; // Ordered only
};

} // namespace vexa::commands
