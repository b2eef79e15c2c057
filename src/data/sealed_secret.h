// Secrets kept at rest (the Xtream password, the subtitle account) are sealed with
// ChaCha20-Poly1305 under one 32-byte key held by the secret key store. The sealed text is the
// padded standard base64 of nonce (12 bytes), ciphertext and tag (16 bytes).
// The key is found or made once per process, on the first seal or open; threads that need it
// meanwhile wait. Any thread may seal and open; the first use blocks on the key store.
#pragma once

#include "data/secret_key_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexa::data {

// The sealed text, or nothing when no key can be had or sealing fails.
std::optional<std::string> seal_secret(std::string_view text);

// The text that was sealed, or nothing: not canonical padded base64, shorter than 28 bytes,
// wrong key or tag, not UTF-8, or no key.
std::optional<std::string> open_secret(std::string_view sealed);

// Makes the next seal or open look the key up again, as a new process would; with a backend,
// that lookup asks it instead of the Secret Service (the key file stays where it is).
void reset_secret_key_for_testing();
void set_secret_service_for_testing(SecretKeyBackend service);

} // namespace vexa::data
