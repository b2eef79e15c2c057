#include "data/sealed_secret.h"

#include <mutex>
#include <vector>

#include <sodium.h>
#include <sys/random.h>

#include "diagnostics/known_secrets.h"
#include "util/utf8.h"

namespace vexa::data {
namespace {

constexpr std::size_t NONCE_BYTES = crypto_aead_chacha20poly1305_IETF_NPUBBYTES;
constexpr std::size_t TAG_BYTES = crypto_aead_chacha20poly1305_IETF_ABYTES;
static_assert(NONCE_BYTES == 12 && TAG_BYTES == 16);
static_assert(crypto_aead_chacha20poly1305_IETF_KEYBYTES == SECRET_KEY_BYTES);

// The process-wide key cell: filled once, by the first caller that needs it; the others wait on
// the mutex for the outcome. "No key" is an outcome too and lasts until the next start.
struct KeyCell {
    std::mutex mutex;
    bool filled = false;
    std::optional<SecretKey> key;
    std::optional<SecretKeyBackend> service_for_testing;
};

KeyCell& key_cell()
{
    static KeyCell cell;
    return cell;
}

std::optional<SecretKey> secret_key()
{
    auto& cell = key_cell();
    std::lock_guard lock(cell.mutex);
    if (!cell.filled) {
        if (sodium_init() < 0) {
            cell.key.reset();
        } else {
            const auto service
                = cell.service_for_testing ? *cell.service_for_testing : libsecret_key_backend();
            cell.key = load_or_create_secret_key(service, key_file_backend(default_key_file_path()));
        }
        cell.filled = true;
    }
    return cell.key;
}

} // namespace

std::optional<std::string> seal_secret(std::string_view text)
{
    // Known at once, as seen; what stores it holds it for as long as it is stored.
    diagnostics::remember_secret(text);
    auto key = secret_key();
    if (!key)
        return std::nullopt;
    std::vector<unsigned char> sealed(NONCE_BYTES + text.size() + TAG_BYTES);
    if (getentropy(sealed.data(), NONCE_BYTES) != 0)
        return std::nullopt;
    unsigned long long cipher_length = 0;
    if (crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + NONCE_BYTES, &cipher_length,
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0, nullptr,
            sealed.data(), key->data())
        != 0)
        return std::nullopt;
    std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(
        encoded.data(), encoded.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back(); // the terminating NUL that the encoder writes
    return encoded;
}

std::optional<std::string> open_secret(std::string_view sealed)
{
    std::vector<unsigned char> bytes(sealed.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // The decoder demands the padding that the length calls for and zero trailing bits; `end`
    // shows whether anything followed the padding.
    if (sodium_base642bin(bytes.data(), bytes.size(), sealed.data(), sealed.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != sealed.data() + sealed.size())
        return std::nullopt;
    auto key = secret_key();
    if (!key || length < NONCE_BYTES + TAG_BYTES)
        return std::nullopt;
    std::string plain(length - NONCE_BYTES - TAG_BYTES, '\0');
    unsigned long long plain_length = 0;
    // The tag is checked, in constant time, before anything is decrypted.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
            &plain_length, nullptr, bytes.data() + NONCE_BYTES, length - NONCE_BYTES, nullptr, 0,
            bytes.data(), key->data())
        != 0)
        return std::nullopt;
    plain.resize(plain_length);
    if (!util::is_valid_utf8(plain))
        return std::nullopt;
    diagnostics::remember_secret(plain);
    return plain;
}

void reset_secret_key_for_testing()
{
    auto& cell = key_cell();
    std::lock_guard lock(cell.mutex);
    cell.filled = false;
    cell.key.reset();
}

void set_secret_service_for_testing(SecretKeyBackend service)
{
    auto& cell = key_cell();
    std::lock_guard lock(cell.mutex);
    cell.service_for_testing = std::move(service);
    cell.filled = false;
    cell.key.reset();
}

} // namespace vexa::data
