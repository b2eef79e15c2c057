// The shared account state: the device identity read or made at start-up, kept for the
// whole run behind its own mutex, with the database it is stored in. Registered once by
// setup and fetched by type from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "account/device_identity.h"
#include "data/writer.h"
#include "util/guarded.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::account {

// Brings a playlist's guide sources in line with its stored addresses after the device record
// changed its guide address, and starts its guide import when it was loaded before. The guide
// sits above the account, so the application installs this at start-up.
using GuideAddressChanged = std::function<void(std::int64_t playlist_id)>;

struct AccountState {
    // Set before the state is shared, read-only after.
    std::string db_path;
    std::shared_ptr<data::Writer> writer;
    GuideAddressChanged guide_address_changed; // empty: guide sources are left as they are
    std::shared_ptr<commands::EventSink> events; // null: nothing is sent to the page

    util::Guarded<DeviceIdentity> identity;

    // Held for a whole device-record refresh, network included, so that two refreshes (the
    // start-up one and a command) never apply records over each other. Never taken while the
    // writer's lock or the identity mutex is held.
    std::mutex refresh_mutex;
};

// A copy of the identity; the mutex is held only for the copy.
inline DeviceIdentity device_identity(const AccountState& state)
{
    return state.identity.with_lock([](const DeviceIdentity& identity) { return identity; });
}

} // namespace vexa::account
