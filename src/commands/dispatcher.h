// Matching a call's name to its command and handing the call over: synchronous commands
// run on the calling thread before dispatch returns, asynchronous ones are moved into a
// task on the async runtime, and ordered ones too, once the earlier calls of their lane
// have run. A table is built once at start-up and read from any thread.
#pragma once

#include "commands/call.h"
#include "commands/command_table.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::commands {

inline constexpr std::size_t MIN_COMMAND_NAME_BYTES = 7;
inline constexpr std::size_t MAX_COMMAND_NAME_BYTES = 24;

// The entries grouped by name length, so that matching compares only names of the call's
// length and allocates nothing. Names are matched exactly, byte for byte.
class CommandTable {
public:
    explicit CommandTable(std::span<const CommandEntry> entries);

    // nullptr when no entry has exactly this name (always for lengths outside 7..24).
    const CommandEntry* find(std::string_view name) const noexcept;

    std::span<const CommandEntry> entries() const noexcept { return m_entries; }

private:
    std::vector<CommandEntry> m_entries; // sorted by name length
    std::array<std::span<const CommandEntry>, MAX_COMMAND_NAME_BYTES + 1> m_by_length {};
};

// Hands the call to its command's handler and returns true; from then on the handler owns
// the call (it is moved from) and answers it. Returns false, leaving the call untouched and
// unanswered, when the name is not in the table. An exception escaping a handler, in a task
// or not, answers the call with a failure naming the command.
[[nodiscard]] bool dispatch_command(const CommandTable& table, Call& call);

// "Command {} not found".
std::string command_not_found_text(std::string_view name);

// The shell's side of a call: dispatches it and rejects it with command_not_found_text
// when no command takes it.
void invoke_command(const CommandTable& table, Call call);

} // namespace vexa::commands
