// Reading or making the device identity at start-up, from the settings rows device_uuid,
// device_mac and device_key and from the local machine. Runs once, on the main thread,
// with the writer's lock held by the caller for the whole sequence.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "account/device_identity.h"
#include "data/app_error.h"
#include "data/connection.h"
#include "util/expected.h"

namespace vexa::account {

// Where the identity's local parts come from; tests point the files elsewhere.
struct IdentitySources {
    std::filesystem::path machine_id_file = "/etc/machine-id";
    std::filesystem::path product_name_file = "/sys/class/dmi/id/product_name";
    std::string system; // the system text (diagnostics::os_version)
    std::string locale; // locale_identifier()
    std::string app_version; // "1.0.4"
};

// Settings that only the account itself writes: the device's MAC and key, which the service
// checks on every request, and the sync membership, which the running engine follows. The
// general settings command refuses them (reading stays). "device_uuid" is not among them: a
// second core on one machine is given an identity of its own through it.
bool is_account_owned_setting(std::string_view key);
// The refusal of a write to one of them: "The setting "{key}" belongs to the device account
// and cannot be changed here."
std::string account_owned_setting_text(std::string_view key);

// The identity. A UUID or key that is missing is made and stored; the MAC is derived from
// the UUID unless a canonical one is stored, and never stored here. A stored key that is
// not a JSON string is replaced by a new key that is stored, so the device keeps one
// identity from run to run. A settings read or write failure is returned as it is.
[[nodiscard]] Result<DeviceIdentity, data::AppError> read_or_create_device_identity(
    data::Connection& writer, const IdentitySources& sources);

} // namespace vexa::account
