#include "commands/dispatcher.h"

#include "commands/panic.h"
#include "commands/runtime.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace vexa::commands {

CommandTable::CommandTable(std::span<const CommandEntry> entries)
    : m_entries(entries.begin(), entries.end())
{
    std::stable_sort(m_entries.begin(), m_entries.end(),
        [](const CommandEntry& a, const CommandEntry& b) { return a.name.size() < b.name.size(); });
    auto first = m_entries.begin();
    while (first != m_entries.end()) {
        auto length = first->name.size();
        auto last = std::find_if(
            first, m_entries.end(), [&](const CommandEntry& e) { return e.name.size() != length; });
        // Names outside the matched lengths could never be called; they are left out.
        if (length >= MIN_COMMAND_NAME_BYTES && length <= MAX_COMMAND_NAME_BYTES)
            m_by_length[length]
                = std::span<const CommandEntry>(&*first, static_cast<std::size_t>(last - first));
        first = last;
    }
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept
{
    std::size_t length = name.size();
    if (length < MIN_COMMAND_NAME_BYTES || length > MAX_COMMAND_NAME_BYTES)
        return nullptr;
    for (const auto& entry : m_by_length[length]) {
        if (std::memcmp(entry.name.data(), name.data(), length) == 0)
            return &entry;
    }
    return nullptr;
}

namespace {

// Runs the handler; whatever it throws answers the call (unless it already answered),
// so the page's call never stays pending.
void run_handler(const CommandEntry& entry, Call& call) noexcept
{
    std::shared_ptr<Answer> answer = call.answer;
    try {
        entry.handler(call);
    } catch (...) {
        try {
            answer->fail(Json(answer_panic(fmt::format("command {}", entry.name), std::current_exception())));
        } catch (...) {
            // Answer's destructor rejects the call when the last reference goes.
        }
    }
}

} // namespace

bool dispatch_command(const CommandTable& table, Call& call)
{
    const CommandEntry* found = table.find(call.name);
    if (found == nullptr)
        return false;
    if (!call.answer)
        call.answer = std::make_shared<Answer>([](bool, std::string) {});
    if (found->mode == Mode::Sync) {
        Call taken = std::move(call);
        run_handler(*found, taken);
        return true;
    }
    // The entry is copied into the task: its name is a literal and its handler a function,
    // so the task outlives nothing it refers to.
    std::shared_ptr<Answer> answer = call.answer;
    bool spawned
        = runtime().spawn([entry = *found, taken = std::move(call)]() mutable { run_handler(entry, taken); });
    if (!spawned)
        answer->fail(
            Json(fmt::format("command {} could not start: the application is shutting down", found->name)));
    return true;
}

std::string command_not_found_text(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

void invoke_command(const CommandTable& table, Call call)
{
    if (dispatch_command(table, call))
        return;
    if (call.answer)
        call.answer->fail(Json(command_not_found_text(call.name)));
}

} // namespace vexa::commands
