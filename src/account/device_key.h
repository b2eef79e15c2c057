// Storing the device key and replacing it with a new one that the device service accepts.
// store_device_key takes the writer connection with its lock held by the caller;
// reset_device_key is blocking (a service request) and takes no lock across it.
#pragma once

#include <string>
#include <string_view>

#include "account/account_error.h"
#include "data/app_error.h"
#include "data/connection.h"
#include "util/expected.h"

namespace vexa::account {

struct AccountState;

// Writes the settings row "device_key" with the key as a JSON string.
[[nodiscard]] Result<void, data::AppError> store_device_key(data::Connection& writer, std::string_view key);

// Makes a new key and asks the service to take it in place of the current one (PUT
// /api/device/{mac}/key with {"old_key", "new_key"}). Only once the service accepted it is the
// key stored (a failed store is ignored) and then made the identity's key; any failure of the
// request changes nothing.
[[nodiscard]] Result<std::string, PanelError> reset_device_key(AccountState& state);

} // namespace vexa::account
