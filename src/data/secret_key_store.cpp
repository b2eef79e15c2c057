#include "data/secret_key_store.h"

#include "diagnostics/log.h"
#include "util/folders.h"

#include <algorithm>
#include <sys/random.h>

namespace vexa::data {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::subtitles::secret::keychain";

std::optional<SecretKey> new_random_key()
{
    SecretKey key {};
    if (getentropy(key.data(), key.size()) != 0)
        return std::nullopt;
    return key;
}

std::optional<SecretKey> as_key(const KeyLookup& lookup)
{
    if (lookup.status != KeyLookup::Status::Found || lookup.bytes.size() != SECRET_KEY_BYTES)
        return std::nullopt;
    SecretKey key {};
    std::copy(lookup.bytes.begin(), lookup.bytes.end(), key.begin());
    return key;
}

// Makes a key and stores it where `primary` says; when the primary store turns out to be
// unreachable, the key file takes it instead.
std::optional<SecretKey> create_key(const SecretKeyBackend& primary, const SecretKeyBackend* fallback)
{
    auto key = new_random_key();
    if (!key)
        return std::nullopt;
    auto stored = primary.store(std::span<const unsigned char>(key->data(), key->size()));
    if (stored.status == KeyStoreResult::Status::Unavailable && fallback != nullptr)
        stored = fallback->store(std::span<const unsigned char>(key->data(), key->size()));
    if (stored.status != KeyStoreResult::Status::Stored) {
        diagnostics::log_error(LOG_TARGET, "keychain: cannot store the secret key: {}", stored.error);
        return std::nullopt;
    }
    return key;
}

std::optional<SecretKey> from_key_file(const SecretKeyBackend& file, std::string_view service_error)
{
    auto found = file.lookup();
    switch (found.status) {
    case KeyLookup::Status::Found:
        if (auto key = as_key(found))
            return key;
        // A key of the wrong length cannot open anything that was sealed: replace it.
        return create_key(file, nullptr);
    case KeyLookup::Status::NotFound:
        return create_key(file, nullptr);
    case KeyLookup::Status::Unavailable:
    case KeyLookup::Status::Failed:
        diagnostics::log_error(
            LOG_TARGET, "keychain: cannot read the secret key: {} ({})", found.error, service_error);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path default_key_file_path()
{
    return util::app_data_dir() / "secret-key";
}

std::optional<SecretKey> load_or_create_secret_key(
    const SecretKeyBackend& service, const SecretKeyBackend& file)
{
    auto found = service.lookup();
    switch (found.status) {
    case KeyLookup::Status::Found:
        if (auto key = as_key(found))
            return key;
        return create_key(service, &file);
    case KeyLookup::Status::NotFound: {
        // A key kept in the file while no service answered stays in use once a service appears;
        // a fresh key here would leave every secret sealed under the file's key unreadable.
        auto from_file = file.lookup();
        if (auto key = as_key(from_file))
            return key;
        return create_key(service, &file);
    }
    case KeyLookup::Status::Unavailable:
        return from_key_file(file, found.error);
    case KeyLookup::Status::Failed:
        diagnostics::log_error(LOG_TARGET, "keychain: cannot read the secret key: {}", found.error);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace vexa::data
