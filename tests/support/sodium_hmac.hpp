// HMAC-SHA256 through libsodium, a path independent of the program's
// libcrypto one, for recomputing published vectors in tests.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <vector>

namespace ulno_test {

inline std::vector<std::uint8_t> sodium_hmac_sha256(const std::vector<std::uint8_t>& key,
                                                    const std::vector<std::uint8_t>& msg) {
  // libsodium declares its inputs non-null, even when empty.
  static constexpr std::uint8_t kNone = 0;
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.empty() ? &kNone : key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, msg.empty() ? &kNone : msg.data(), msg.size());
  std::vector<std::uint8_t> out(32);
  crypto_auth_hmacsha256_final(&st, out.data());
  return out;
}

}  // namespace ulno_test
