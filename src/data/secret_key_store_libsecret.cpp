#include "data/secret_key_store.h"
#include "util/folders.h"

#include <cstring>
#include <libsecret/secret.h>
#include <sodium.h>
#include <string>

namespace vexa::data {
namespace {

constexpr const char* ACCOUNT = "secret-key";

const SecretSchema* key_schema()
{
    static const SecretSchema schema = {
        "vuv.irurudodov.irireva.SecretKey",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error != nullptr)
            g_error_free(error);
    }
};

// True when the failure says that nobody answered: no session bus to connect to, or no Secret
// Service on it. Time-outs and refusals come from a service that exists and are not included.
bool means_unavailable(const GError* error)
{
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_TIMED_OUT && error->code != G_IO_ERROR_CANCELLED
            && error->code != G_IO_ERROR_PERMISSION_DENIED;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    return false;
}

std::string error_text(const GError* error)
{
    return error->message != nullptr ? error->message : "unknown error";
}

// An item may exist while the lookup gives nothing (a locked collection whose unlock prompt was
// dismissed). Asking for every matching item, locked ones included, tells the two apart.
bool item_exists(GError** error)
{
    GList* items = secret_password_search_sync(key_schema(), SECRET_SEARCH_ALL, nullptr, error, "service",
        util::BUNDLE_ID, "account", ACCOUNT, nullptr);
    const bool exists = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return exists;
}

KeyLookup lookup_key()
{
    ErrorHolder holder;
    gchar* stored = secret_password_lookup_sync(
        key_schema(), nullptr, &holder.error, "service", util::BUNDLE_ID, "account", ACCOUNT, nullptr);
    if (holder.error != nullptr) {
        auto status
            = means_unavailable(holder.error) ? KeyLookup::Status::Unavailable : KeyLookup::Status::Failed;
        return { status, {}, error_text(holder.error) };
    }
    if (stored == nullptr) {
        ErrorHolder search;
        if (item_exists(&search.error))
            return { KeyLookup::Status::Failed, {}, "the secret key is stored but could not be read" };
        if (search.error != nullptr)
            return { KeyLookup::Status::Failed, {}, error_text(search.error) };
        return { KeyLookup::Status::NotFound, {}, {} };
    }
    // The item holds the key in base64, as the service keeps text secrets.
    std::vector<unsigned char> bytes(std::strlen(stored));
    std::size_t length = 0;
    const char* end = nullptr;
    const int decoded = sodium_base642bin(bytes.data(), bytes.size(), stored, std::strlen(stored), nullptr,
        &length, &end, sodium_base64_VARIANT_ORIGINAL);
    const bool whole = decoded == 0 && end == stored + std::strlen(stored);
    secret_password_free(stored);
    bytes.resize(whole ? length : 0);
    return { KeyLookup::Status::Found, std::move(bytes), {} };
}

KeyStoreResult store_key(std::span<const unsigned char> key)
{
    std::string encoded(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    ErrorHolder holder;
    // Storing under the same attributes replaces an existing item.
    const gboolean stored
        = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Vexa Player secret key",
            encoded.c_str(), nullptr, &holder.error, "service", util::BUNDLE_ID, "account", ACCOUNT, nullptr);
    sodium_memzero(encoded.data(), encoded.size());
    if (stored)
        return { KeyStoreResult::Status::Stored, {} };
    if (holder.error == nullptr)
        return { KeyStoreResult::Status::Failed, "the secret service refused the key" };
    auto status = means_unavailable(holder.error) ? KeyStoreResult::Status::Unavailable
                                                  : KeyStoreResult::Status::Failed;
    return { status, error_text(holder.error) };
}

} // namespace

SecretKeyBackend libsecret_key_backend()
{
    return { lookup_key, store_key };
}

} // namespace vexa::data
