/*
 * Builds the device identity from three settings rows and the local machine, and tells which
 * settings only the account may write. The UUID is settled first, because the MAC is derived from
 * it when no readable MAC is stored; the key depends on neither. A newly made UUID or key is
 * written back before the identity is returned, a derived MAC is not.
 */
#include "account/identity_setup.h"

#include <fmt/format.h>

#include "account/device_key.h"
#include "account/sync_membership.h"
#include "data/settings_store.h"
#include "diagnostics/log.h"
#include "util/expected.h"

namespace vexa::account {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::account";

// The stored UUID is taken with its surrounding quote characters removed, not parsed.
std::string strip_quotes(std::string_view stored)
{
    const auto first = stored.find_first_not_of('"');
    if (first == std::string_view::npos)
        return {};
    // A first non-quote character exists here, so a last one does too. For "ab" with its quotes,
    // first is 1 and last is 2, and substr(1, 2) gives ab.
    const auto last = stored.find_last_not_of('"');
    return std::string(stored.substr(first, last - first + 1));
}

} // namespace

bool is_account_owned_setting(std::string_view key)
{
    return key == "device_mac" || key == "device_key" || key == SYNC_MEMBERSHIP_KEY;
}

std::string account_owned_setting_text(std::string_view key)
{
    return fmt::format("The setting \"{}\" belongs to the device account and cannot be changed here.", key);
}

Result<DeviceIdentity, data::AppError> read_or_create_device_identity(
    data::Connection& writer, const IdentitySources& sources)
{
    DeviceIdentity identity;

    std::string uuid;
    const auto stored_uuid = VEXA_TRY(data::load_setting(writer, "device_uuid"));
    if (stored_uuid && !stored_uuid->empty()) {
        uuid = strip_quotes(*stored_uuid);
    } else {
        const auto machine = hardware_id(sources.machine_id_file);
        uuid = machine ? derive_device_uuid(*machine) : random_uuid();
        // Without this write a random UUID would differ on the next start, and the MAC derived
        // from it would change as well.
        VEXA_TRY_VOID(data::store_setting(writer, "device_uuid", json_quote_string(uuid)));
    }

    const auto stored_mac = VEXA_TRY(data::load_setting(writer, "device_mac"));
    // Starts as an error, so that a missing, an empty and an unparsable row all end at the derived
    // MAC. Unlike an unreadable key, an unreadable MAC row is neither replaced nor logged.
    Result<std::string, std::string> mac = std::unexpected(std::string());
    if (stored_mac && !stored_mac->empty())
        mac = parse_stored_string(*stored_mac);
    identity.mac = mac ? *mac : derive_device_mac(uuid);

    const auto stored_key = VEXA_TRY(data::load_setting(writer, "device_key"));
    Result<std::string, std::string> key = std::unexpected(std::string());
    if (stored_key && !stored_key->empty())
        key = parse_stored_string(*stored_key);
    if (key) {
        identity.key = *key;
    } else {
        // A key that cannot be read is replaced for good: a fresh key on every start would
        // give the device a new identity with the service each run.
        if (stored_key && !stored_key->empty())
            diagnostics::log_warn(
                LOG_TARGET, "account: the stored device key was unreadable; a new key replaces it");
        identity.key = generate_device_key();
        // If the new key cannot be stored, the error is returned instead of an identity whose key
        // would be lost at exit.
        VEXA_TRY_VOID(store_device_key(writer, identity.key));
    }

    identity.model = device_model(sources.product_name_file);
    identity.system = sources.system;
    identity.country = country_from_locale(sources.locale);
    identity.app_version = sources.app_version;
    return identity;
}

} // namespace vexa::account
