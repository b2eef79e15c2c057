// Shared by the recording suites: clocks the tests steer, a recorder over a fresh library
// database whose media folder lies in a temporary folder, and waits on the rows.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/event_sink.h"
#include "data/library_database.h"
#include "data/settings_store.h"
#include "data/writer.h"
#include "recording/recorder.h"
#include "recording/recorder_clock.h"
#include "recording/recording_store.h"
#include "test_support.h"

namespace vexa::test {

using namespace std::chrono_literals;

// Generous: a loaded machine is slow, and a wait ends as soon as its condition holds.
inline constexpr auto ROW_CEILING = 180s;

// Time that moves only when a recorder thread pauses: every pause passes at once (after a
// real millisecond, so that other threads run) and adds its length. Back-off waits of half
// a minute then take no time, and the gaps between a server's requests measured on this
// clock are exactly the waits the recorder chose.
class VirtualClock : public recording::RecorderClock {
public:
    std::int64_t unix_ms() const override { return 1'700'000'000'000 + m_elapsed_ms.load(); }
    std::chrono::steady_clock::time_point steady() const override
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::hours(1) + std::chrono::milliseconds(m_elapsed_ms.load()));
    }
    bool sleep(std::chrono::milliseconds wait, std::stop_token stop) const override
    {
        if (stop.stop_requested())
            return false;
        m_elapsed_ms += wait.count();
        std::this_thread::sleep_for(1ms);
        return !stop.stop_requested();
    }

private:
    mutable std::atomic<std::int64_t> m_elapsed_ms = 0;
};

// Real time, except that the wall clock can be set (and then stands still) and the monotonic
// clock pushed forward; pauses last their length divided by `divisor`.
class SteerableClock : public recording::RecorderClock {
public:
    explicit SteerableClock(int divisor = 1)
        : m_divisor(divisor)
    {
    }

    std::int64_t unix_ms() const override
    {
        auto set = m_unix_ms.load();
        return set >= 0 ? set : recording::RecorderClock::unix_ms();
    }
    std::chrono::steady_clock::time_point steady() const override
    {
        return recording::RecorderClock::steady() + std::chrono::milliseconds(m_offset_ms.load());
    }
    bool sleep(std::chrono::milliseconds wait, std::stop_token stop) const override
    {
        return recording::RecorderClock::sleep(
            std::max(wait / m_divisor, std::chrono::milliseconds(1)), stop);
    }

    void set_unix_ms(std::int64_t ms) { m_unix_ms = ms; }
    void advance(std::chrono::milliseconds by) { m_offset_ms += by.count(); }

private:
    const int m_divisor;
    std::atomic<std::int64_t> m_unix_ms = -1;
    std::atomic<std::int64_t> m_offset_ms = 0;
};

// A recorder on a new database in a temporary folder, its media folder "media" inside it.
struct RecorderRig {
    explicit RecorderRig(std::shared_ptr<const recording::RecorderClock> clock,
        std::shared_ptr<player::PlayerRegistry> players = nullptr,
        std::function<void(data::Writer&)> before = {},
        std::shared_ptr<const recording::DownloadFileWriter> file_writer = nullptr)
    {
        database = data::open_library_database(dir.path() / "data").value();
        const nlohmann::json app = { { "mediaDir", media().string() } };
        database.writer->with_lock(
            [&](data::Connection& writer) { (void)data::store_setting(writer, "app", app.dump()); });
        if (before)
            before(*database.writer);
        recorder
            = std::make_shared<recording::Recorder>(recording::RecorderSetup { .db_path = database.db_path,
                .db = database.writer,
                .events = events,
                .players = std::move(players),
                .clock = std::move(clock),
                .file_writer = std::move(file_writer) });
    }
    ~RecorderRig()
    {
        if (recorder)
            recorder->shutdown();
    }

    std::filesystem::path media() const { return dir.path() / "media"; }

    recording::RecordingRow row(std::int64_t id) const
    {
        auto loaded = recording::load_recording(*database.writer, id);
        if (!loaded || !*loaded)
            throw std::runtime_error("no recording " + std::to_string(id));
        return **loaded;
    }

    // Waits until the row satisfies `done`; the last row read in any case.
    recording::RecordingRow wait_for(std::int64_t id,
        const std::function<bool(const recording::RecordingRow&)>& done,
        std::chrono::milliseconds ceiling = ROW_CEILING) const
    {
        const auto deadline = std::chrono::steady_clock::now() + ceiling;
        auto current = row(id);
        while (!done(current) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            current = row(id);
        }
        return current;
    }

    recording::RecordingRow wait_final(std::int64_t id) const
    {
        return wait_for(id, [](const auto& r) {
            return r.state == "COMPLETED" || r.state == "STOPPED" || r.state == "FAILED";
        });
    }

    bool worker_running(std::int64_t id) const
    {
        return recorder->running_recordings.with_lock(
            [&](const recording::FlagMap& flags) { return flags.contains(id); });
    }

    // Waits until the worker of `id` has ended; false when the ceiling came first. The worker
    // writes the final row before it lets go of its id, so a final row alone does not say so.
    bool worker_ended(std::int64_t id) const
    {
        const auto deadline = std::chrono::steady_clock::now() + ROW_CEILING;
        while (worker_running(id)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Waits for `count` more scheduler passes.
    void wait_passes(std::uint64_t count) const
    {
        const auto target = recorder->scheduler_passes.load() + count;
        const auto deadline = std::chrono::steady_clock::now() + ROW_CEILING;
        while (recorder->scheduler_passes.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(recorder->scheduler_passes.load(), target);
    }

    TempDir dir;
    data::LibraryDatabase database;
    std::shared_ptr<commands::EventSink> events = std::make_shared<commands::EventSink>();
    std::shared_ptr<recording::Recorder> recorder;
};

// Waits until `done` holds, polling; false when the ceiling came first.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds ceiling = ROW_CEILING)
{
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// `text` written `times` times over: long names in scripts whose characters take several bytes.
inline std::string repeated(std::string_view text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

inline std::int64_t size_of(const std::filesystem::path& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

} // namespace vexa::test
