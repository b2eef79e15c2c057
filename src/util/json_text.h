// Writing JSON text by hand, for answers large enough that building a document first costs
// more than the query behind them. The output is byte for byte what nlohmann's dump() gives
// the same values (compact, UTF-8 kept as it is). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::util {

// Appends the text as a JSON string. Fails (appending nothing) when the text is not valid
// UTF-8, which a strict JSON writer refuses too.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view text);

// Appends the text as a JSON string, each invalid UTF-8 sequence written as U+FFFD.
void append_json_string_lossy(std::string& out, std::string_view text);

void append_json_int(std::string& out, std::int64_t value);

} // namespace vexa::util
