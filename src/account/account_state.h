// The shared account state: the device identity read or made at start-up, kept for the
// whole run behind its own mutex, with the database it is stored in. Registered once by
// setup and fetched by type from any thread.
#pragma once

#include <memory>
#include <string>

#include "account/device_identity.h"
#include "data/writer.h"
#include "util/guarded.h"

namespace vexa::account {

struct AccountState {
    std::string db_path;
    std::shared_ptr<data::Writer> writer;
    util::Guarded<DeviceIdentity> identity;
};

// A copy of the identity; the mutex is held only for the copy.
inline DeviceIdentity device_identity(const AccountState& state)
{
    return state.identity.with_lock([](const DeviceIdentity& identity) { return identity; });
}

} // namespace vexa::account
