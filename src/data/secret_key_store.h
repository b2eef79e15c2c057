// Where the 32-byte key that seals secrets at rest is kept: the desktop's Secret Service
// (libsecret), or, when no such service answers, a key file readable only by the user in the
// application data folder. A new key is made only when the store answers "not found"; after
// any other failure the process runs without a key, so that a key that exists but could not be
// read is never replaced (every secret sealed under it would be lost).
// Blocking calls (D-Bus, file I/O): call from a worker thread, never the GTK main thread.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexa::data {

inline constexpr std::size_t SECRET_KEY_BYTES = 32;
using SecretKey = std::array<unsigned char, SECRET_KEY_BYTES>;

// What a lookup found. `Unavailable` means nobody answered (no session bus, no Secret Service
// on it); `Failed` means a store that answered with an error (locked, refused, timed out).
struct KeyLookup {
    enum class Status { Found, NotFound, Unavailable, Failed };
    Status status = Status::NotFound;
    std::vector<unsigned char> bytes; // Found: the stored bytes, of whatever length
    std::string error; // Unavailable, Failed: the store's own text
};

struct KeyStoreResult {
    enum class Status { Stored, Unavailable, Failed };
    Status status = Status::Stored;
    std::string error;
};

// One place that keeps the key. Both functions block and report every failure in their result.
struct SecretKeyBackend {
    std::function<KeyLookup()> lookup;
    std::function<KeyStoreResult(std::span<const unsigned char>)> store;
};

// The Secret Service item (service "vuv.irurudodov.irireva", account "secret-key").
SecretKeyBackend libsecret_key_backend();

// A key file of 32 raw bytes, created with mode 0600 and replaced atomically.
SecretKeyBackend key_file_backend(std::filesystem::path path);

// The key file's place: "secret-key" in the application data folder.
std::filesystem::path default_key_file_path();

// Finds the key, or makes and stores one when the stores answer "not found" (see the top of this
// file). Logs once when it ends without a key.
std::optional<SecretKey> load_or_create_secret_key(
    const SecretKeyBackend& service, const SecretKeyBackend& file);

} // namespace vexa::data
