#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include "data/secret_key_store.h"
#include "data/secret_service_error.h"
#include "util/folders.h"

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

// libsecret is opened on the first use of the key, not linked: most runs never need the key,
// and the library with its dependencies would add to every start. Only its functions that
// take the attributes as a table are used, so no variadic call crosses the boundary.
struct SecretApi {
    gchar* (*lookup)(const SecretSchema*, GHashTable*, GCancellable*, GError**) = nullptr;
    gboolean (*store)(
        const SecretSchema*, GHashTable*, const gchar*, const gchar*, const gchar*, GCancellable*, GError**)
        = nullptr;
    GList* (*search)(const SecretSchema*, GHashTable*, SecretSearchFlags, GCancellable*, GError**) = nullptr;
    void (*free_password)(gchar*) = nullptr;
};

// The library's functions, or null when it is not installed (then no Secret Service can be
// reached either, and the key file is used).
const SecretApi* secret_api()
{
    static const std::optional<SecretApi> api = []() -> std::optional<SecretApi> {
        // Never closed: its threads and D-Bus connection live as long as the process.
        void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return std::nullopt;
        SecretApi found;
        found.lookup
            = reinterpret_cast<decltype(found.lookup)>(dlsym(library, "secret_password_lookupv_sync"));
        found.store = reinterpret_cast<decltype(found.store)>(dlsym(library, "secret_password_storev_sync"));
        found.search
            = reinterpret_cast<decltype(found.search)>(dlsym(library, "secret_password_searchv_sync"));
        found.free_password
            = reinterpret_cast<decltype(found.free_password)>(dlsym(library, "secret_password_free"));
        if (!found.lookup || !found.store || !found.search || !found.free_password)
            return std::nullopt;
        return found;
    }();
    return api ? &*api : nullptr;
}

constexpr const char* NO_LIBRARY_TEXT = "libsecret is not installed";

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// The key's attributes: this application's id and the key's account name.
std::unique_ptr<GHashTable, TableUnref> key_attributes()
{
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(util::BUNDLE_ID));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(ACCOUNT));
    return std::unique_ptr<GHashTable, TableUnref>(table);
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error != nullptr)
            g_error_free(error);
    }
};

std::string error_text(const GError* error)
{
    return error->message != nullptr ? error->message : "unknown error";
}

// An item may exist while the lookup gives nothing (a locked collection whose unlock prompt was
// dismissed). Asking for every matching item, locked ones included, tells the two apart.
bool item_exists(const SecretApi& api, GError** error)
{
    GList* items = api.search(key_schema(), key_attributes().get(), SECRET_SEARCH_ALL, nullptr, error);
    const bool exists = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return exists;
}

KeyLookup lookup_key()
{
    const SecretApi* api = secret_api();
    if (api == nullptr)
        return { KeyLookup::Status::Unavailable, {}, NO_LIBRARY_TEXT };
    ErrorHolder holder;
    gchar* stored = api->lookup(key_schema(), key_attributes().get(), nullptr, &holder.error);
    if (holder.error != nullptr) {
        auto status = secret_service_unreachable(holder.error) ? KeyLookup::Status::Unavailable
                                                               : KeyLookup::Status::Failed;
        return { status, {}, error_text(holder.error) };
    }
    if (stored == nullptr) {
        ErrorHolder search;
        if (item_exists(*api, &search.error))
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
    api->free_password(stored);
    bytes.resize(whole ? length : 0);
    return { KeyLookup::Status::Found, std::move(bytes), {} };
}

KeyStoreResult store_key(std::span<const unsigned char> key)
{
    const SecretApi* api = secret_api();
    if (api == nullptr)
        return { KeyStoreResult::Status::Unavailable, NO_LIBRARY_TEXT };
    std::string encoded(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    ErrorHolder holder;
    // Storing under the same attributes replaces an existing item.
    const gboolean stored = api->store(key_schema(), key_attributes().get(), SECRET_COLLECTION_DEFAULT,
        "Vexa Player secret key", encoded.c_str(), nullptr, &holder.error);
    sodium_memzero(encoded.data(), encoded.size());
    if (stored)
        return { KeyStoreResult::Status::Stored, {} };
    if (holder.error == nullptr)
        return { KeyStoreResult::Status::Failed, "the secret service refused the key" };
    auto status = secret_service_unreachable(holder.error) ? KeyStoreResult::Status::Unavailable
                                                           : KeyStoreResult::Status::Failed;
    return { status, error_text(holder.error) };
}

} // namespace

SecretKeyBackend libsecret_key_backend()
{
    return { lookup_key, store_key };
}

} // namespace vexa::data
