#include "commands/dispatcher.h"

#include "commands/panic.h"
#include "commands/runtime.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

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

std::string shutting_down_text(std::string_view name)
{
    return fmt::format("command {} could not start: the application is shutting down", name);
}

// The calls of each lane waiting their turn. A lane is in the map while one pool task
// drains it; a call that finds its lane there queues behind it, one that does not starts
// the task. So a lane's calls run one at a time, in the order they were dispatched.
class Lanes {
public:
    void submit(const std::string& lane, const CommandEntry& entry, Call call)
    {
        {
            std::lock_guard lock(m_mutex);
            auto [found, fresh] = m_lanes.try_emplace(lane);
            found->second.push_back({ entry, std::move(call) });
            if (!fresh)
                return;
        }
        // A task dropped unrun (at shutdown) answers the calls still queued.
        (void)runtime().spawn(Drain(*this, lane));
    }

private:
    struct Queued {
        CommandEntry entry;
        Call call;
    };

    class Drain {
    public:
        Drain(Lanes& lanes, std::string lane)
            : m_lanes(&lanes)
            , m_lane(std::move(lane))
        {
        }
        Drain(Drain&& other) noexcept
            : m_lanes(std::exchange(other.m_lanes, nullptr))
            , m_lane(std::move(other.m_lane))
        {
        }
        Drain& operator=(Drain&&) = delete;
        ~Drain()
        {
            if (m_lanes)
                m_lanes->abandon(m_lane);
        }
        void operator()() { std::exchange(m_lanes, nullptr)->drain(m_lane); }

    private:
        Lanes* m_lanes;
        std::string m_lane;
    };

    void drain(const std::string& lane)
    {
        for (;;) {
            std::optional<Queued> next;
            {
                std::lock_guard lock(m_mutex);
                auto found = m_lanes.find(lane);
                if (found->second.empty()) {
                    m_lanes.erase(found);
                    return;
                }
                next.emplace(std::move(found->second.front()));
                found->second.pop_front();
            }
            run_handler(next->entry, next->call);
        }
    }

    void abandon(const std::string& lane)
    {
        std::deque<Queued> dropped;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_lanes.find(lane);
            if (found == m_lanes.end())
                return;
            dropped = std::move(found->second);
            m_lanes.erase(found);
        }
        for (auto& queued : dropped)
            queued.call.answer->fail(Json(shutting_down_text(queued.entry.name)));
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<Queued>> m_lanes;
};

// Lives as long as the process: pool tasks may still drain a lane while it exits.
Lanes& lanes()
{
    static Lanes* s_lanes = new Lanes;
    return *s_lanes;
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
    if (found->mode == Mode::Ordered && found->lane != nullptr) {
        if (std::string lane = found->lane(call); !lane.empty()) {
            lanes().submit(lane, *found, std::move(call));
            return true;
        }
    }
    // The entry is copied into the task: its name is a literal and its handler a function,
    // so the task outlives nothing it refers to.
    std::shared_ptr<Answer> answer = call.answer;
    bool spawned
        = runtime().spawn([entry = *found, taken = std::move(call)]() mutable { run_handler(entry, taken); });
    if (!spawned)
        answer->fail(Json(shutting_down_text(found->name)));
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
