// The one object through which the program reaches the device-sync engine: it carries the
// engine's command channel (one-byte codes such as "local change"), the engine's push and pull
// state, and reports that state as SyncStatus. Shared by reference between the engine thread,
// command handlers and other subsystems; any thread may call these.
// Lock order: the shared writer before the sender mutex; no two of the handle's own mutexes are
// ever held together, and none is held while waiting for the writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/sync_records.h"
#include "util/channel.h"
#include "util/guarded.h"

namespace vexa::account {
struct AccountState;
}

namespace vexa::commands {
class EventSink;
}

namespace vexa::data {
class Writer;
}

namespace vexa::sync {

enum class SyncCommand : std::uint8_t {
    ForegroundOff = 0,
    ForegroundOn = 1,
    LocalChange = 2, // outbox records wait to be pushed
    PushNow = 3,
    PullNow = 4,
    PlaylistImported = 5,
    GroupCreated = 7,
};

// The engine's channel; unbounded in practice, so a notification never blocks.
using SyncCommandChannel = util::Channel<SyncCommand>;

class SyncHandle {
public:
    // `events` may be null (tests): nothing is emitted then. `account` gives the device identity
    // that the engine's requests carry.
    SyncHandle(std::string db_path, std::shared_ptr<data::Writer> writer,
        std::shared_ptr<commands::EventSink> events,
        std::shared_ptr<account::AccountState> account = nullptr);

    // Set at construction, read-only after.
    const std::string db_path;
    const std::shared_ptr<data::Writer> writer;
    const std::shared_ptr<commands::EventSink> events;
    const std::shared_ptr<account::AccountState> account;

    // Written by the engine thread, read by anyone without a lock (a value may be a step old).
    std::atomic<std::int64_t> last_push_at { 0 }; // Unix ms of the last successful push; 0: none
    std::atomic<std::int64_t> last_pull_at { 0 }; // Unix ms at the end of the last pull; 0: none
    std::atomic<bool> busy { false };
    std::atomic<bool> foreground { true };

    // The engine installs its sender when it starts and drops it when it ends.
    void set_sender(std::shared_ptr<SyncCommandChannel> sender);

    // Puts the code on the engine's channel without waiting; dropped when there is no engine.
    void notify(SyncCommand command);

    // A load of the playlist has finished: remembers it for the engine's replay of the group's
    // records and posts PlaylistImported.
    void playlist_imported(std::int64_t playlist_id);
    // The playlists loaded since the last call, oldest first; the engine's.
    std::vector<std::int64_t> take_imported_playlists();

    std::optional<std::string> last_error() const;
    void set_last_error(std::optional<std::string> error);

    // Called on the notifying thread, inside notify(), with each code: lets a test check what the
    // database shows at the moment of the notification.
    void set_notify_observer_for_testing(std::function<void(SyncCommand)> observer);

private:
    util::Guarded<std::shared_ptr<SyncCommandChannel>> m_sender; // the sender mutex
    util::Guarded<std::optional<std::string>> m_last_error; // the status mutex
    util::Guarded<std::vector<std::int64_t>> m_imported; // held only to add or take
    std::function<void(SyncCommand)> m_observer; // set before use, read-only after
};

inline void sync_engine_notify(SyncHandle& handle, SyncCommand command)
{
    handle.notify(command);
}

struct SyncStatus {
    bool in_group = false;
    std::optional<std::string> role;
    std::optional<std::string> group_id;
    std::int64_t cursor = 0;
    std::int64_t pending = 0; // rows in the outbox
    std::optional<std::int64_t> last_push_at;
    std::optional<std::int64_t> last_pull_at;
    bool busy = false;
    std::optional<std::string> last_error;

    bool operator==(const SyncStatus&) const = default;
};

// Reads the membership and the outbox size (each under the writer lock, briefly).
SyncStatus sync_status(SyncHandle& handle);

// Keys inGroup, role, groupId, cursor, pending, lastPushAt, lastPullAt, busy, lastError.
nlohmann::ordered_json serialize_sync_status(const SyncStatus& status);

// Emits "sync-devices://state" with the current status.
void emit_device_sync_state(SyncHandle& handle);

// After the service said this device left its group: forgets the membership and the outbox,
// keeps the library, and tells the page.
void end_sync_membership(SyncHandle& handle);

} // namespace vexa::sync
