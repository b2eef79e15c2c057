// The form of a command-table entry. Each area lists its entries in its own
// `<area>_commands.cpp` (a function returning a span); the application joins the lists
// into the one table that the dispatcher matches against.
#pragma once

#include <span>
#include <string_view>

#include "commands/call.h"

namespace vexa::commands {

enum class Mode { Sync, Async };

// The handler owns the call and answers it exactly once: synchronous handlers on the
// bridge thread, asynchronous ones on a worker of the async pool.
using Handler = void (*)(Call& call);

struct CommandEntry {
    std::string_view name;
    Mode mode = Mode::Sync;
    Handler handler = nullptr;
};

} // namespace vexa::commands
