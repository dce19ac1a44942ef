/*
 * Implements the crypto wrappers: libsodium for HChaCha20, ChaCha20, Poly1305, constant-time
 * comparison and random bytes, and libcrypto for SHA-256 and HMAC-SHA256. The free libsodium
 * wrappers and the Poly1305 constructor call crypto_init first, which runs sodium_init once per
 * process. Poly1305 and Sha256 keep their library state in fixed byte arrays inside the object,
 * cast to the library's type, and wipe those arrays with sodium_memzero on destruction. HmacSha256
 * instead owns a heap context built from one HMAC algorithm fetched for the whole process. Library
 * failures are treated as unreachable rather than returned.
 */
#include "platform/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <mutex>

#include "base/invariant.hpp"

namespace ulno::platform {

// The header fixes these state arrays at 256 and 128 bytes, aligned to 16; these asserts fail the
// build if a library's state type outgrows them.
static_assert(sizeof(crypto_onetimeauth_poly1305_state) <= 256);
static_assert(sizeof(SHA256_CTX) <= 128 && alignof(SHA256_CTX) <= 16);

void crypto_init() {
  static std::once_flag once;
  // std::call_once makes concurrent first callers wait until one of them has run sodium_init, so
  // no wrapper reaches libsodium before it is initialised.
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
  // An empty span returns before the bound check, so any counter, 0xFFFFFFFF included, is accepted
  // with no data.
  if (data.empty()) return;
  const std::uint64_t blocks = (std::uint64_t{data.size()} + 63) / 64;
  // Blocks are 64 bytes, rounded up: 100 bytes need (100 + 63) / 64 = 2. With counter 0xFFFFFFFF
  // only one block, 64 bytes, fits. The sums are in 64 bits so that neither side overflows.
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
  // The one-time key is absorbed into state_ here, so state_ is key material until the destructor
  // wipes it.
  crypto_onetimeauth_poly1305_init(reinterpret_cast<crypto_onetimeauth_poly1305_state*>(state_),
                                   one_time_key.data());
}
Poly1305::~Poly1305() {
  // Wipes the state even when finish was never called.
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

// libcrypto's low-level SHA-256 calls, deprecated since OpenSSL 3.0 in favour
// of EVP contexts but still its fastest form: an EVP context lives on the heap
// (an allocation per hash, or a shared context that keeps the last hashed
// block, which may be key bytes, until its next use) and costs about 1.7 times
// as much on a 100-byte input, the usual size of a change. These calls run the
// same block function, with the state inside the object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Sha256::Sha256() {
  SHA256_Init(reinterpret_cast<SHA256_CTX*>(state_));
}
Sha256::~Sha256() {
  sodium_memzero(state_, sizeof state_);
}
void Sha256::update(Bytes data) {
  SHA256_Update(reinterpret_cast<SHA256_CTX*>(state_), data.data(), data.size());
}
Digest32 Sha256::finish() {
  Digest32 out;
  finish(out);
  return out;
}
void Sha256::finish(std::span<std::uint8_t, 32> out) {
  SHA256_Final(out.data(), reinterpret_cast<SHA256_CTX*>(state_));
}
#pragma GCC diagnostic pop

Digest32 sha256(Bytes data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}
void sha256(Bytes data, std::span<std::uint8_t, 32> out) {
  Sha256 h;
  h.update(data);
  h.finish(out);
}

namespace {

// Fetched once for the process; never freed.
EVP_MAC* hmac_algorithm() {
  // A function-local static: the lambda runs once, with initialisation safe across threads, and
  // every HmacSha256 shares the algorithm it fetched.
  static EVP_MAC* const mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (m == nullptr) ULNO_UNREACHABLE("libcrypto has no HMAC");
    return m;
  }();
  return mac;
}

}  // namespace

HmacSha256::HmacSha256(Bytes key) : ctx_(EVP_MAC_CTX_new(hmac_algorithm())) {
  if (ctx_ == nullptr) ULNO_UNREACHABLE("libcrypto could not allocate an HMAC context");
  // A writable array, since the parameter constructor takes a non-const char pointer; the size 0
  // lets libcrypto take the string's length itself.
  char digest[] = OSSL_DIGEST_NAME_SHA2_256;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  // libcrypto takes an empty key only through a non-null pointer.
  static constexpr std::uint8_t kNoKey = 0;
  // key.size() is still passed, so an empty key stays empty and kNoKey's byte is never used as
  // key.
  const std::uint8_t* k = key.empty() ? &kNoKey : key.data();
  if (EVP_MAC_init(ctx_, k, key.size(), params) != 1)
    ULNO_UNREACHABLE("libcrypto refused an HMAC-SHA256 key");
}
HmacSha256::~HmacSha256() {
  EVP_MAC_CTX_free(ctx_);
}
void HmacSha256::update(Bytes data) {
  if (EVP_MAC_update(ctx_, data.data(), data.size()) != 1)
    ULNO_UNREACHABLE("libcrypto failed an HMAC-SHA256 update");
}
void HmacSha256::finish(std::span<std::uint8_t, 32> out) {
  std::size_t written = 0;
  // Also checks that all 32 bytes were written, since a shorter MAC would leave part of out unset.
  if (EVP_MAC_final(ctx_, out.data(), &written, out.size()) != 1 || written != out.size())
    ULNO_UNREACHABLE("libcrypto failed to finish an HMAC-SHA256");
}

bool equal_ct32(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) noexcept {
  // crypto_verify_32 returns 0 only when all 32 bytes match, taking the same time wherever they
  // differ.
  return crypto_verify_32(a.data(), b.data()) == 0;
}

void random_bytes(std::span<std::uint8_t> out) {
  crypto_init();
  randombytes_buf(out.data(), out.size());
}

}  // namespace ulno::platform
