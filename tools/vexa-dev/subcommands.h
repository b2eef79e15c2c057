// The subcommands of vexa-dev, the core without a window. Each takes the arguments after
// its name and returns the process's exit code; it runs on the main thread.
#pragma once

#include <span>
#include <string_view>

namespace vexa::dev {

// vexa-dev invoke [--no-wait] NAME [JSON]
int run_invoke(std::span<const std::string_view> args);

// vexa-dev serve [--port N] [--page DIR]
int run_serve(std::span<const std::string_view> args);

} // namespace vexa::dev
