// Shared by the player suites: short media made by ffmpeg at test time, a recorder of
// "player://event" payloads with deadline waits, and a registry on the headless platform.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "commands/event_sink.h"
#include "player/headless_video_host.h"
#include "player/player_registry.h"
#include "test_support.h"

namespace vexa::test {

using namespace std::chrono_literals;

// For waits on playback of real media: generous, since a busy machine decodes slowly, and
// a wait ends as soon as its event comes anyway.
inline constexpr std::chrono::milliseconds EVENT_CEILING = 120s;

inline std::chrono::steady_clock::time_point deadline_in(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

// The threads of this process that run one of libmpv's built-in scripts ("mpv/lua script" and
// the like): libmpv leaves them behind when a core is destroyed, so no core of ours starts them.
inline std::vector<std::string> libmpv_script_threads()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.find("lua") != std::string::npos || name.find("script") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

// A clip of a solid colour with a tone, made once per build folder and kept for later runs.
inline std::filesystem::path make_clip(const std::string& name, const std::string& colour = "red",
    double seconds = 2.0, const std::string& extra = "")
{
    auto folder = std::filesystem::path(VEXA_BINARY_DIR) / "test-media";
    auto path = folder / name;
    if (std::filesystem::exists(path))
        return path;
    std::filesystem::create_directories(folder);
    // Suites run in parallel: each writes its own file and the rename decides.
    auto part = folder / fmt::format("{}.{}.part{}", name, getpid(), path.extension().string());
    auto command
        = fmt::format("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c={}:size=160x120:rate=10 "
                      "-f lavfi -i sine=frequency=440:sample_rate=22050 -t {} {} '{}'",
            colour, seconds, extra, part.string());
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed: " + command);
    std::filesystem::rename(part, path);
    return path;
}

// Collects every event of a sink (by default one of its own); waits are deadline-bound.
class EventRecorder {
public:
    explicit EventRecorder(
        std::shared_ptr<commands::EventSink> sink = std::make_shared<commands::EventSink>())
        : m_sink(std::move(sink))
    {
        // The listener holds the events, not the recorder: a sink's emitters (a player's event
        // thread winding down) may outlive a recorder that goes first.
        m_sink->add_listener([events = m_events](std::string_view name, const nlohmann::json& payload) {
            std::lock_guard lock(events->mutex);
            events->records.push_back({ std::string(name), payload });
            events->changed.notify_all();
        });
    }

    std::shared_ptr<commands::EventSink> sink() { return m_sink; }

    // From now on waits and reads see only events that arrive after this call: a recorder
    // shared by several tests hides an earlier test's events, whose player ids come again.
    void mark()
    {
        std::lock_guard lock(m_events->mutex);
        m_first = m_events->records.size();
    }

    // True when an event of this name that matches arrived.
    bool wait_for_event(std::string_view name, std::function<bool(const nlohmann::json&)> matches,
        std::chrono::milliseconds wait = EVENT_CEILING)
    {
        std::unique_lock lock(m_events->mutex);
        return m_events->changed.wait_for(lock, wait, [&] {
            for (const auto& [seen, event] : marked()) {
                if (seen == name && matches(event))
                    return true;
            }
            return false;
        });
    }

    // True when an event of the player with this type (and, for property changes, name) arrived.
    bool wait_for(std::uint32_t player, std::string_view type, std::chrono::milliseconds wait = EVENT_CEILING,
        std::function<bool(const nlohmann::json&)> also = {})
    {
        return wait_for_event(
            "player://event",
            [&](const nlohmann::json& event) {
                return event.value("player", 0u) == player && event.value("type", "") == type
                    && (!also || also(event));
            },
            wait);
    }

    // The events of the player with this type so far.
    std::size_t count(std::uint32_t player, std::string_view type)
    {
        std::lock_guard lock(m_events->mutex);
        return count_locked(player, type);
    }

    // True when at least `wanted` events of the player with this type arrived.
    bool wait_for_count(std::uint32_t player, std::string_view type, std::size_t wanted,
        std::chrono::milliseconds wait = EVENT_CEILING)
    {
        std::unique_lock lock(m_events->mutex);
        return m_events->changed.wait_for(lock, wait, [&] { return count_locked(player, type) >= wanted; });
    }

    // The last event of this name; null when none came.
    nlohmann::json last(std::string_view name)
    {
        std::lock_guard lock(m_events->mutex);
        for (const auto& [seen, event] : marked() | std::views::reverse) {
            if (seen == name)
                return event;
        }
        return nullptr;
    }

    std::vector<nlohmann::json> of(std::uint32_t player)
    {
        std::lock_guard lock(m_events->mutex);
        std::vector<nlohmann::json> out;
        for (const auto& [name, event] : marked()) {
            if (event.value("player", 0u) == player)
                out.push_back(event);
        }
        return out;
    }

    std::vector<std::string> names()
    {
        std::lock_guard lock(m_events->mutex);
        std::vector<std::string> out;
        for (const auto& [name, event] : marked())
            out.push_back(name);
        return out;
    }

private:
    struct Record {
        std::string name;
        nlohmann::json event;
    };

    // The events since the mark; inside m_events->mutex.
    std::span<const Record> marked() const { return std::span(m_events->records).subspan(m_first); }

    std::size_t count_locked(std::uint32_t player, std::string_view type) const
    {
        std::size_t seen = 0;
        for (const auto& [name, event] : marked())
            seen += name == "player://event" && event.value("player", 0u) == player
                && event.value("type", "") == type;
        return seen;
    }

    struct Events {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Record> records;
    };

    std::shared_ptr<Events> m_events = std::make_shared<Events>();
    std::shared_ptr<commands::EventSink> m_sink;
    // Inside m_events->mutex.
    std::size_t m_first = 0;
};

// Marks the recorder as each test starts.
class MarkEachTest : public ::testing::EmptyTestEventListener {
public:
    explicit MarkEachTest(EventRecorder& recorder)
        : m_recorder(recorder)
    {
    }
    void OnTestStart(const ::testing::TestInfo&) override { m_recorder.mark(); }

private:
    EventRecorder& m_recorder;
};

// One recorder for the whole run, since a player's events may arrive after its test ended;
// each test sees only the events that came after it started.
inline EventRecorder& process_events()
{
    static auto* recorder = [] {
        auto* made = new EventRecorder();
        // gtest owns its listeners and deletes them at exit.
        ::testing::UnitTest::GetInstance()->listeners().Append(new MarkEachTest(*made));
        return made;
    }();
    return *recorder;
}

// Whether a resolved path lies below one of the folders the player suites make their media
// in: the build's test-media folder and the suites' own temporary folders (never the whole
// temporary folder, which may hold the checkout and the clips meant to be refused).
inline bool is_test_media(const std::filesystem::path& resolved)
{
    if (TempDir::holds(resolved))
        return true;
    std::error_code error;
    const auto root
        = std::filesystem::canonical(std::filesystem::path(VEXA_BINARY_DIR) / "test-media", error);
    if (error)
        return false;
    const auto relative = resolved.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// A registry on the headless platform whose loads open the suites' own media files, as the
// application's check opens its downloads and recordings.
inline std::shared_ptr<player::PlayerRegistry> headless_registry(player::HeadlessOptions options = {})
{
    auto registry
        = player::PlayerRegistry::create(std::make_shared<player::HeadlessVideoPlatform>(std::move(options)));
    registry->set_own_file_check(is_test_media);
    return registry;
}

inline std::shared_ptr<player::HeadlessVideoHost> headless_host(const player::Player& player)
{
    return std::dynamic_pointer_cast<player::HeadlessVideoHost>(player.host);
}

// Waits until the player's event thread has destroyed its handle and ended.
inline bool wait_until_stopped(const player::Player& player, std::chrono::milliseconds wait = 10s)
{
    return player.threads.wait_ended_until(deadline_in(wait));
}

} // namespace vexa::test
