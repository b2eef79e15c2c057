/*
 * Builds the parts of a device identity by two routes. The derived route is a chain: the machine
 * id becomes the hardware id, its hash the UUID, and a hash of that text the MAC, so one machine
 * id leads to the same values on each run. The random route draws version-4 bytes for a UUID or a
 * device key. The remaining functions convert settings text to and from JSON and read the model
 * and locale, with a fixed or empty text when the source has nothing.
 */
#include "account/device_identity.h"
#include "util/expected.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace vexa::account {
namespace {

// Both values decide what a device derives, so they are fixed for every release.
constexpr std::string_view HARDWARE_ID_PREFIX = "vexa-machine:"; // 13 characters
constexpr std::string_view DEVICE_UUID_LABEL = "vexa-player-device-1"; // 20 characters
constexpr std::string_view DEVICE_MAC_SALT = "vexa-player-mac1"; // 16 characters

std::array<unsigned char, 32> sha256(std::string_view text)
{
    std::array<unsigned char, 32> digest {};
    // sodium_init returns 1 when the library is already set up, so calling it each time is fine
    // and only a negative result is a failure.
    if (sodium_init() < 0)
        std::abort();
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return digest;
}

std::string uuid_text(const unsigned char* bytes)
{
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping; the caller must supply
        // at least 16 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

std::array<unsigned char, 16> random_v4_bytes()
{
    std::array<unsigned char, 16> bytes {};
    if (sodium_init() < 0)
        std::abort();
    randombytes_buf(bytes.data(), bytes.size());
    // The high four bits become the version, 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // The top two bits become the variant, binary 10: 0xFF turns into 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    return bytes;
}

std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Empty or blank text ends here; substr would throw with npos as its start.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

} // namespace

std::optional<std::string> hardware_id(const std::filesystem::path& machine_id_file)
{
    const std::string id = trim(read_text(machine_id_file));
    if (id.empty())
        return std::nullopt;
    return std::string(HARDWARE_ID_PREFIX) + id;
}

std::string derive_device_uuid(std::string_view hardware_id)
{
    // The hashed text holds both prefixes, "vexa-player-device-1:vexa-machine:" and then the id; a
    // change to either gives the device another UUID and so another MAC.
    const auto digest = sha256(fmt::format("{}:{}", DEVICE_UUID_LABEL, hardware_id));
    return uuid_text(digest.data());
}

std::string random_uuid()
{
    const auto bytes = random_v4_bytes();
    return uuid_text(bytes.data());
}

std::string derive_device_mac(std::string_view uuid)
{
    // The hash covers the text, not the bytes, so the same UUID in upper case would give another
    // MAC.
    const auto digest = sha256(fmt::format("{}:{}", DEVICE_MAC_SALT, uuid));
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", digest[0], digest[1], digest[2],
        digest[3], digest[4], digest[5]);
}

std::string generate_device_key()
{
    const auto bytes = random_v4_bytes();
    std::string key;
    for (unsigned i = 0; i < 8; ++i) {
        // For i = 3 and byte 0x10: 31 * 3 is 0x5D, the XOR gives 0x4D (77), and 77 % 31 is 15, the
        // letter S.
        const unsigned mixed = bytes[i] ^ ((31u * i) & 0xffu);
        key += DEVICE_KEY_ALPHABET[mixed % DEVICE_KEY_ALPHABET.size()];
    }
    return key;
}

Result<std::string, std::string> parse_stored_string(std::string_view stored)
{
    // JSON allows white space before the value as well; only space, tab, LF and CR count.
    nlohmann::json value = nlohmann::json::parse(stored, nullptr, false);
    // Exceptions are off in the parse above, so bad text arrives as a discarded value.
    if (value.is_discarded())
        return std::unexpected(std::string("not a JSON value"));
    if (!value.is_string())
        return std::unexpected(std::string("not a JSON string"));
    return value.get<std::string>();
}

std::string json_quote_string(std::string_view text)
{
    // Invalid UTF-8 is replaced; the default handler would throw.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string device_model(const std::filesystem::path& product_name_file)
{
    std::string model = trim(read_text(product_name_file));
    return model.empty() ? std::string("Linux PC") : model;
}

std::string locale_identifier()
{
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        std::string_view text(value);
        // When the mark is absent, find gives npos and substr keeps the whole text.
        text = text.substr(0, text.find('@'));
        text = text.substr(0, text.find('.'));
        return std::string(text);
    }
    return {};
}

std::string country_from_locale(std::string_view identifier)
{
    // The modifier goes first because it may hold a separator itself. A codeset is not removed
    // here: "en_US.UTF-8" would split at its last dash, leave "8" and give no country.
    identifier = identifier.substr(0, identifier.find('@'));
    const auto split = identifier.find_last_of("-_");
    const std::string_view piece
        = split == std::string_view::npos ? identifier : identifier.substr(split + 1);
    if (piece.size() != 2)
        return {};
    std::string country(piece);
    // The cast to unsigned char matters: toupper is undefined for negative values.
    for (auto& c : country)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return country;
}

} // namespace vexa::account
