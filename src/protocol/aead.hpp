// The envelope opener: XChaCha20 + Poly1305 under a stored SHA-256 commitment.
//
// Envelope bytes (the nonce is stored beside it by the enclosing format):
//
//   offset 0   n bytes   ciphertext C (n >= 0)
//   offset n   32 bytes  commitment tag T
//
//   T = SHA-256(key[32] || nonce[24] || be32(len A) || A || P[16])
//
// where P is the RFC 8439 Poly1305 tag over A and C, keyed by the first 32
// bytes of XChaCha20 keystream block 0. The Poly1305 tag itself is never
// stored. Example: a 32-byte key wrapped in an envelope is 64 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "protocol/types.hpp"

namespace ulno_protocol::aead {

using Key = std::span<const std::uint8_t, 32>;
using Nonce = std::span<const std::uint8_t, 24>;

// Authenticates the envelope against key, nonce and associated data and only
// then decrypts it. Returns the plaintext (exactly n bytes; an empty buffer
// without allocation for n = 0) or ProtocolError::Envelope for a short
// envelope, associated data over 2^32-1 bytes or a tag mismatch, which the
// caller cannot tell apart. Wipes the one-time key and cipher state on every
// path.
std::expected<SecretBytes, ProtocolError> aead_open_ctx(Key key, Nonce nonce, Bytes envelope,
                                                        Bytes associated_data);

// The 16-byte Poly1305 tag of the RFC 8439 MAC input: A, zero fill to 16,
// C, zero fill to 16, le64(len A), le64(len C).
std::array<std::uint8_t, 16> poly1305_aead_mac(std::span<const std::uint8_t, 32> one_time_key,
                                               Bytes associated_data, Bytes ciphertext);

// The 32-byte commitment tag T.
// REQUIRES: associated_data.size() <= 0xFFFFFFFF.
std::array<std::uint8_t, 32> ctx_canonical_hash(Key key, Nonce nonce, Bytes associated_data,
                                                std::span<const std::uint8_t, 16> poly_tag);

}  // namespace ulno_protocol::aead
