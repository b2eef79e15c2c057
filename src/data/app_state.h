// The application's shared state, registered once by setup and fetched by type: the
// database path and the shared writer, and the playlist-load control that the sync
// commands, the load threads, the guide import and the auto-refresh thread share. Any
// thread may read it; each field says how it may be changed.
#pragma once

#include "data/app_error.h"
#include "data/library_database.h"
#include "data/read_connection.h"
#include "data/sync_state.h"
#include "data/writer.h"
#include "util/channel.h"
#include "util/expected.h"
#include "util/guarded.h"

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <variant>

namespace vexa::data {

// A wake-up of the auto-refresh thread; it carries nothing.
using AutoRefreshWake = std::monostate;
using AutoRefreshChannel = util::Channel<AutoRefreshWake>;

// Shared between AppState and the threads of playlist loading; the auto-refresh thread
// keeps only a weak reference to it.
struct PlaylistLoadControl {
    // Set before the control is shared, read-only after.
    std::string db_path;
    std::shared_ptr<Writer> writer;

    // At most one playlist load runs: set by an atomic exchange when a load starts, cleared when it ends.
    std::atomic<bool> running { false };
    // A guide import runs (it may outlast the load that started it).
    std::atomic<bool> guide_busy { false };
    // Set by a cancel request, cleared when a load starts; shared with the running load.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // The last progress report; idle until the first load reports.
    util::Guarded<SyncState> last_status;
    // The auto-refresh thread's wake-up channel; null until setup starts that thread.
    util::Guarded<std::shared_ptr<AutoRefreshChannel>> wake_sender;
};

struct AppState {
    std::string db_path;
    std::shared_ptr<Writer> writer;
    std::shared_ptr<PlaylistLoadControl> load;
};

// AppState for an opened database, with the load control in its initial state.
inline std::shared_ptr<AppState> make_app_state(const LibraryDatabase& database)
{
    auto load = std::make_shared<PlaylistLoadControl>();
    load->db_path = database.db_path;
    load->writer = database.writer;
    return std::make_shared<AppState>(AppState { database.db_path, database.writer, std::move(load) });
}

// A read on the state's database (see read_connection.h).
[[nodiscard]] inline Result<ReadConnection, AppError> open_read_connection(const AppState& st)
{
    return open_read_connection(st.db_path, *st.writer);
}

} // namespace vexa::data
