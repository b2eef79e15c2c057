// The device identity's building blocks: the UUID derived from the machine id (or drawn at
// random), the MAC derived from the UUID, the device key, and the model, system and country
// read from the local machine (the system text is diagnostics::os_version). Pure functions over local
// sources; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace vexa::account {

struct DeviceIdentity {
    std::string mac;
    std::string key;
    std::string model;
    std::string system;
    std::string country;
    std::string app_version;
};

// The alphabet of generated device keys: no I, L, O, 0 or 1.
inline constexpr std::string_view DEVICE_KEY_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// "vexa-machine:" followed by the machine id read from the file (/etc/machine-id), trimmed;
// nothing when the file is missing or empty.
std::optional<std::string> hardware_id(const std::filesystem::path& machine_id_file = "/etc/machine-id");

// The UUID text derived from a hardware id: the first 16 bytes of a SHA-256 digest, as is.
std::string derive_device_uuid(std::string_view hardware_id);

// A random version-4 UUID text (lower-case 8-4-4-4-12).
std::string random_uuid();

// Six upper-case hex pairs joined by ":" from a SHA-256 digest of the UUID text.
std::string derive_device_mac(std::string_view uuid);

// A new random key of 8 characters of DEVICE_KEY_ALPHABET.
std::string generate_device_key();

// The text of a stored settings value that is one JSON string (only JSON white space may
// surround it); an error text otherwise.
[[nodiscard]] Result<std::string, std::string> parse_stored_string(std::string_view stored);

// The text as a JSON string literal (non-ASCII written as is).
std::string json_quote_string(std::string_view text);

// The hardware model: DMI product_name, else "Linux PC".
std::string device_model(const std::filesystem::path& product_name_file = "/sys/class/dmi/id/product_name");

// The user's locale identifier from LC_ALL, LC_MESSAGES or LANG (the first that is set and
// not empty), its codeset and modifier removed: "en_US.UTF-8" gives "en_US".
std::string locale_identifier();

// The country of a locale identifier: its last "-" or "_" piece in upper case when that
// piece has exactly two bytes, else empty ("en_US" → "US", "zh-Hans" → "", "fr" → "FR").
std::string country_from_locale(std::string_view identifier);

} // namespace vexa::account
