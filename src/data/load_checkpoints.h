// Checkpoints kept off a playlist load's path. SQLite's automatic checkpoint runs inside a
// commit, on the committing thread and under the writer's lock, so a large load would spend
// much of its time copying its own pages into the database file. For the life of this object
// the writer's automatic checkpoints are off, and a thread of its own checkpoints from a
// connection of its own every little while, and once more at the end; the writer's setting
// is then restored. Durability is unchanged: a checkpoint only moves committed pages.
// Made and ended on the load's thread, while it does not hold the writer's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "data/app_error.h"
#include "data/connection.h"
#include "util/channel.h"
#include "util/expected.h"

namespace vexa::data {

class Writer;

class LoadCheckpoints {
public:
    // Fails (changing nothing) when the database has no file of its own or cannot be opened
    // a second time; the load then runs with the usual automatic checkpoints.
    [[nodiscard]] static Result<std::unique_ptr<LoadCheckpoints>, AppError> start(
        Writer& writer, const std::string& db_path);

    LoadCheckpoints(const LoadCheckpoints&) = delete;
    LoadCheckpoints& operator=(const LoadCheckpoints&) = delete;
    // Stops the thread, checkpoints once more and restores the writer's setting.
    ~LoadCheckpoints();

private:
    struct Stop { };
    LoadCheckpoints(Writer& writer, Connection connection, std::int64_t autocheckpoint_pages);
    void run();

    // Set before the thread starts, read-only after (the connection is the thread's alone
    // until it is joined).
    Writer& m_writer;
    Connection m_connection;
    std::int64_t m_autocheckpoint_pages = 0;

    util::Channel<Stop> m_stop { 1 };
    std::jthread m_thread;
};

// Between two checkpoints of a load.
inline constexpr std::chrono::milliseconds LOAD_CHECKPOINT_INTERVAL { 100 };

} // namespace vexa::data
