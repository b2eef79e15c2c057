/*
 * Hashes a text with SHA-256 and writes the leading bytes of the result as hexadecimal digits; the
 * short form is the same digits cut to a fixed length.
 */
#include "util/digest.h"

#include <algorithm>

#include <sodium.h>

namespace vexa::util {

std::string digest_hex_prefix(std::string_view text, std::size_t bytes)
{
    // Picks libsodium's implementations once; harmless when someone else already did.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string out;
    // The digest has 32 bytes: a larger request gives all 64 digits instead of reading past it.
    bytes = std::min<std::size_t>(bytes, crypto_hash_sha256_BYTES);
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(bytes * 2);
    for (std::size_t i = 0; i < bytes; ++i) {
        // The high half comes first, so 0xaf becomes "af".
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0x0f];
    }
    return out;
}

std::string short_digest_hex(std::string_view text) { return digest_hex_prefix(text, 8); }

} // namespace vexa::util
