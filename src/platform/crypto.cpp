#include "platform/crypto.hpp"

#include <sodium.h>

#include <mutex>

#include "base/invariant.hpp"

namespace ulno::platform {

static_assert(sizeof(crypto_onetimeauth_poly1305_state) <= 256);
static_assert(sizeof(crypto_hash_sha256_state) <= 128);
static_assert(sizeof(crypto_auth_hmacsha256_state) <= 256);

void crypto_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) ULNO_UNREACHABLE("libsodium failed to initialise");
  });
}

void hchacha20(std::span<std::uint8_t, 32> out, std::span<const std::uint8_t, 16> in,
               std::span<const std::uint8_t, 32> key) {
  crypto_init();
  crypto_core_hchacha20(out.data(), in.data(), key.data(), nullptr);
}

void chacha20_ietf_xor(std::span<std::uint8_t> data, std::span<const std::uint8_t, 12> nonce,
                       std::uint32_t counter, std::span<const std::uint8_t, 32> key) {
  crypto_init();
  if (data.empty()) return;
  const std::uint64_t blocks = (std::uint64_t{data.size()} + 63) / 64;
  ULNO_ASSERT(blocks <= std::uint64_t{0x100000000} - counter, "ChaCha20 block counter would wrap");
  crypto_stream_chacha20_ietf_xor_ic(data.data(), data.data(), data.size(), nonce.data(), counter,
                                     key.data());
}

void chacha20_ietf_xor(std::span<std::uint8_t> out, Bytes in,
                       std::span<const std::uint8_t, 12> nonce, std::uint32_t counter,
                       std::span<const std::uint8_t, 32> key) {
  crypto_init();
  ULNO_ASSERT(out.size() == in.size(), "ChaCha20 output has the input's length");
  if (in.empty()) return;
  const std::uint64_t blocks = (std::uint64_t{in.size()} + 63) / 64;
  ULNO_ASSERT(blocks <= std::uint64_t{0x100000000} - counter, "ChaCha20 block counter would wrap");
  crypto_stream_chacha20_ietf_xor_ic(out.data(), in.data(), in.size(), nonce.data(), counter,
                                     key.data());
}

Poly1305::Poly1305(std::span<const std::uint8_t, 32> one_time_key) {
  crypto_init();
  crypto_onetimeauth_poly1305_init(reinterpret_cast<crypto_onetimeauth_poly1305_state*>(state_),
                                   one_time_key.data());
}
Poly1305::~Poly1305() {
  sodium_memzero(state_, sizeof state_);
}
void Poly1305::update(Bytes data) {
  crypto_onetimeauth_poly1305_update(reinterpret_cast<crypto_onetimeauth_poly1305_state*>(state_),
                                     data.data(), data.size());
}
Tag16 Poly1305::finish() {
  Tag16 tag;
  crypto_onetimeauth_poly1305_final(reinterpret_cast<crypto_onetimeauth_poly1305_state*>(state_),
                                    tag.data());
  return tag;
}

Sha256::Sha256() {
  crypto_init();
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}
Sha256::~Sha256() {
  sodium_memzero(state_, sizeof state_);
}
void Sha256::update(Bytes data) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_), data.data(),
                            data.size());
}
Digest32 Sha256::finish() {
  Digest32 out;
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), out.data());
  return out;
}
Digest32 sha256(Bytes data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

HmacSha256::HmacSha256(Bytes key) {
  crypto_init();
  crypto_auth_hmacsha256_init(reinterpret_cast<crypto_auth_hmacsha256_state*>(state_), key.data(),
                              key.size());
}
HmacSha256::~HmacSha256() {
  sodium_memzero(state_, sizeof state_);
}
void HmacSha256::update(Bytes data) {
  crypto_auth_hmacsha256_update(reinterpret_cast<crypto_auth_hmacsha256_state*>(state_),
                                data.data(), data.size());
}
void HmacSha256::finish(std::span<std::uint8_t, 32> out) {
  crypto_auth_hmacsha256_final(reinterpret_cast<crypto_auth_hmacsha256_state*>(state_), out.data());
}

bool equal_ct32(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) noexcept {
  return crypto_verify_32(a.data(), b.data()) == 0;
}

void random_bytes(std::span<std::uint8_t> out) {
  crypto_init();
  randombytes_buf(out.data(), out.size());
}

}  // namespace ulno::platform
