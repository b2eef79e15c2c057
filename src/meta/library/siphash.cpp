#include "meta/library/siphash.h"

#include <array>
#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace vexa::meta {
namespace {

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

} // namespace

std::uint64_t siphash_1_3(std::string_view bytes)
{
    // Fetched once: the algorithm object is immutable and may be shared by all threads.
    static const std::unique_ptr<EVP_MAC, MacFree> s_mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    std::array<unsigned char, 16> key {};
    unsigned int size = 8, c_rounds = 1, d_rounds = 3;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(s_mac ? EVP_MAC_CTX_new(s_mac.get()) : nullptr);
    std::array<unsigned char, 8> out {};
    std::size_t written = 0;
    const bool done = context && EVP_MAC_init(context.get(), key.data(), key.size(), params) == 1
        && EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
            == 1
        && EVP_MAC_final(context.get(), out.data(), &written, out.size()) == 1 && written == out.size();
    // The provider ships with every OpenSSL 3 the program runs on; its absence is a broken install.
    if (!done)
        std::abort();
    std::uint64_t digest = 0;
    for (std::size_t i = out.size(); i-- > 0;)
        digest = (digest << 8) | out[i];
    return digest;
}

} // namespace vexa::meta
