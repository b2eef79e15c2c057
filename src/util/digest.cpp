#include "util/digest.h"

#include <fmt/format.h>
#include <sodium.h>

namespace vexa::util {

std::string short_digest_hex(std::string_view text)
{
    // Picks libsodium's implementations once; harmless when someone else already did.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string out;
    out.reserve(16);
    for (int i = 0; i < 8; ++i)
        out += fmt::format("{:02x}", digest[i]);
    return out;
}

} // namespace vexa::util
