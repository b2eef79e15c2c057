// How the alternative-source log lines write a time taken: a decimal number with the largest
// unit that keeps it at least 1 ("12.418ms", "1.2s", "850µs", "40ns"), the fraction without
// trailing zeros. Pure; any thread.
#pragma once

#include <chrono>
#include <string>

namespace vexa::backup {

std::string elapsed_text(std::chrono::nanoseconds elapsed);

} // namespace vexa::backup
