// Thin wrappers over libsodium's primitives, and over libcrypto's SHA-256 and
// HMAC-SHA256, the program's only hash: libcrypto uses the processor's SHA
// extensions where present, several times faster than libsodium's. The
// envelope opener composes them; nothing here knows about vault formats.
//
// Every state object that holds key material wipes itself on destruction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/secret.hpp"

struct evp_mac_ctx_st;  // libcrypto's EVP_MAC_CTX

namespace ulno::platform {

using Bytes = std::span<const std::uint8_t>;
using Digest32 = std::array<std::uint8_t, 32>;
using Tag16 = std::array<std::uint8_t, 16>;

// Initialises libsodium once; every libsodium wrapper calls it, callers need
// not. libcrypto initialises itself.
void crypto_init();

// HChaCha20 (20 rounds): the 32-byte subkey for key and a 16-byte input.
void hchacha20(std::span<std::uint8_t, 32> out, std::span<const std::uint8_t, 16> in,
               std::span<const std::uint8_t, 32> key);

// ChaCha20 with the 96-bit IETF nonce: XORs `data` in place with the keystream
// starting at block `counter`.
// REQUIRES: the keystream from `counter` covers data (the caller bounds the
// length so the 32-bit block counter cannot wrap).
void chacha20_ietf_xor(std::span<std::uint8_t> data, std::span<const std::uint8_t, 12> nonce,
                       std::uint32_t counter, std::span<const std::uint8_t, 32> key);
// The same, out of place: out = in XOR keystream from block `counter`, in one
// pass over both. out and in have the same size and are either the same range
// or do not overlap.
// REQUIRES: out.size() == in.size(); the counter bound as above.
void chacha20_ietf_xor(std::span<std::uint8_t> out, Bytes in,
                       std::span<const std::uint8_t, 12> nonce, std::uint32_t counter,
                       std::span<const std::uint8_t, 32> key);

// Poly1305 with streaming input.
class Poly1305 {
 public:
  explicit Poly1305(std::span<const std::uint8_t, 32> one_time_key);
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;
  ~Poly1305();
  void update(Bytes data);
  Tag16 finish();

 private:
  alignas(16) std::uint8_t state_[256];
};

// SHA-256 with streaming input. Its state lives inside the object: hashing
// allocates nothing.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  void update(Bytes data);
  Digest32 finish();
  // The same digest written straight into `out`, for a caller that keeps
  // it inside a larger object: nothing is copied after the hash.
  void finish(std::span<std::uint8_t, 32> out);

 private:
  alignas(16) std::uint8_t state_[128];
};
Digest32 sha256(Bytes data);
// The same, written into `out`.
void sha256(Bytes data, std::span<std::uint8_t, 32> out);

// HMAC-SHA256 with streaming input; the key may have any length. libcrypto
// keeps its own copy of the key on the heap for the object's lifetime and
// clears it when the object is destroyed; the caller's key is not retained.
class HmacSha256 {
 public:
  explicit HmacSha256(Bytes key);
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  ~HmacSha256();
  void update(Bytes data);
  // Writes the 32-byte MAC into out.
  void finish(std::span<std::uint8_t, 32> out);

 private:
  evp_mac_ctx_st* ctx_;
};

// Constant-time equality of two 32-byte strings.
bool equal_ct32(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) noexcept;

// Fills out from the operating system's random source.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace ulno::platform
