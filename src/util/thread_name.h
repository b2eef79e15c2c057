// Naming the calling thread, as every thread of ours does first. Linux allows 15 bytes;
// longer names are cut there rather than refused.
#pragma once

#include <string>
#include <string_view>

namespace vexa::util {

void set_current_thread_name(std::string_view name);

// The calling thread's own name, or an empty text when it has none.
std::string current_thread_name();

// True on the process's main thread (its thread id equals the process id).
bool is_main_thread();

} // namespace vexa::util
