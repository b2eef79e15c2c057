// SipHash-1-3 with both keys zero: the short digest that names a saved screen by the
// settings it was built with. Computed by OpenSSL's SipHash MAC. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexa::meta {

// The 64-bit digest of the bytes (the MAC's eight output bytes read little-endian).
std::uint64_t siphash_1_3(std::string_view bytes);

} // namespace vexa::meta
