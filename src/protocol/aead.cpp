// The envelope opener: XChaCha20 keystream, RFC 8439 Poly1305
// over A and C, SHA-256 commitment in place of the stored Poly1305 tag.
//
// Order of work in aead_open_ctx, all streamed over the borrowed inputs:
//   subkey  = HChaCha20(key, nonce[0..16])
//   nonce12 = 00 00 00 00 || nonce[16..24]
//   otk     = ChaCha20(subkey, nonce12, block 0)[0..32]
//   P       = Poly1305(otk, A pad16 C pad16 le64(|A|) le64(|C|))
//   T'      = SHA-256(key nonce be32(|A|) A P)
//   T' == T (constant time)  ->  out = C XOR ChaCha20(subkey, nonce12, blocks 1..)
// C is read twice (MAC, then decryption); the decryption reads C and writes
// the output buffer, allocated at its final size only after the tag matched,
// in one pass (copy and XOR fused).
#include "protocol/aead.hpp"

#include <cstring>

#include "base/invariant.hpp"
#include "platform/crypto.hpp"

namespace ulno_protocol::aead {
namespace {

namespace platform = ulno::platform;

constexpr std::uint64_t kMaxAssociatedData = 0xFFFFFFFFu;
constexpr std::size_t kTagSize = 32;
// Blocks 1..4,294,967,294 of the 32-bit counter may carry payload.
constexpr std::uint64_t kMaxPayloadBlocks = 4294967294u;

constexpr std::array<std::uint8_t, 16> kZeros{};

void store_le64(std::uint8_t* out, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The per-envelope XChaCha20 parameters; the subkey wipes itself, and
// libsodium zeroes its ChaCha20 block state at the end of every call.
struct XChaCha {
  Key32 subkey;
  std::array<std::uint8_t, 12> nonce12{};

  XChaCha(Key key, Nonce nonce) {
    platform::hchacha20(subkey.span(), nonce.first<16>(), key);
    std::memcpy(nonce12.data() + 4, nonce.data() + 16, 8);
  }
};

}  // namespace

std::array<std::uint8_t, 16> poly1305_aead_mac(std::span<const std::uint8_t, 32> one_time_key,
                                               Bytes associated_data, Bytes ciphertext) {
  platform::Poly1305 mac(one_time_key);
  mac.update(associated_data);
  mac.update(Bytes(kZeros).first((16 - associated_data.size() % 16) % 16));
  mac.update(ciphertext);
  mac.update(Bytes(kZeros).first((16 - ciphertext.size() % 16) % 16));
  std::array<std::uint8_t, 16> lengths;
  store_le64(lengths.data(), associated_data.size());
  store_le64(lengths.data() + 8, ciphertext.size());
  mac.update(lengths);
  return mac.finish();
}

std::array<std::uint8_t, 32> ctx_canonical_hash(Key key, Nonce nonce, Bytes associated_data,
                                                std::span<const std::uint8_t, 16> poly_tag) {
  ULNO_ASSERT(associated_data.size() <= kMaxAssociatedData,
              "associated data of a commitment tag fits its 32-bit length field");
  const auto n = static_cast<std::uint32_t>(associated_data.size());
  const std::array<std::uint8_t, 4> len_be{
      static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
      static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  platform::Sha256 h;
  h.update(key);
  h.update(nonce);
  h.update(len_be);
  h.update(associated_data);
  h.update(poly_tag);
  return h.finish();
}

std::expected<SecretBytes, ProtocolError> aead_open_ctx(Key key, Nonce nonce, Bytes envelope,
                                                        Bytes associated_data) {
  if (associated_data.size() > kMaxAssociatedData || envelope.size() < kTagSize) {
    return std::unexpected(ProtocolError::Envelope);
  }
  const Bytes ciphertext = envelope.first(envelope.size() - kTagSize);
  const std::span<const std::uint8_t, kTagSize> stored_tag = envelope.last<kTagSize>();

  const XChaCha cipher(key, nonce);

  std::array<std::uint8_t, 16> poly_tag;
  {
    Key32 one_time_key;  // 32 zero bytes, XORed with the head of keystream block 0
    platform::chacha20_ietf_xor(one_time_key.span(), cipher.nonce12, 0, cipher.subkey.span());
    poly_tag = poly1305_aead_mac(one_time_key.span(), associated_data, ciphertext);
  }
  auto expected_tag = ctx_canonical_hash(key, nonce, associated_data, poly_tag);
  ulno::base::secure_wipe(poly_tag.data(), poly_tag.size());
  const bool match = platform::equal_ct32(expected_tag, stored_tag);
  ulno::base::secure_wipe(expected_tag.data(), expected_tag.size());
  if (!match) return std::unexpected(ProtocolError::Envelope);

  SecretBytes plaintext;
  if (ciphertext.empty()) return plaintext;
  ULNO_ASSERT((std::uint64_t{ciphertext.size()} + 63) / 64 <= kMaxPayloadBlocks,
              "XChaCha20 payload fits the 32-bit block counter");
  // One allocation at the final size; the copy of C into it and the XOR with
  // the keystream from block 1 are one pass (out = C ^ keystream).
  plaintext.append_for_overwrite(ciphertext.size(), [&](std::span<std::uint8_t> out) {
    platform::chacha20_ietf_xor(out, ciphertext, cipher.nonce12, 1, cipher.subkey.span());
  });
  return plaintext;
}

}  // namespace ulno_protocol::aead
