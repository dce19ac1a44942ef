// vault.meta: the vault's key file, its three kinds and the unlock routes.
//
// ULV1 (protocol 0.1), exactly 345 bytes, integers big-endian:
//
//   0 "ULV1"  4 version=1  5 reserved=0  6 account_hash[16]  22 kdf_id=1
//   23 memory_kib[4]  27 iterations[4]  31 lanes[1]  32 argon2_version=0x13
//   33 password_salt[16]  49 recovery_salt[16]
//   65 password_nonce[24]  89 password_wrapped_root[64]
//   153 recovery_nonce[24]  177 recovery_wrapped_root[64]
//   241 items_key_id[16]  257 items_nonce[24]  281 items_wrapped[64]
//
// Example: a file that starts 55 4C 56 31 01 00 (magic, version 1, reserved)
// and holds at offset 22 the bytes 01 00 01 00 00 00 00 00 03 04 13 stores
// Argon2id with 65,536 KiB, 3 iterations, 4 lanes and version 0x13. The
// wrapped keys are 64-byte envelopes (32 bytes of ciphertext, 32 of tag).
//
// Every parser either returns the whole metadata or ProtocolError::Malformed;
// the parameter ranges are left to kdf::validate_kdf_params.
//
// NTV5 and NTV6 (protocol 0.2) extend this base; see vault_meta_v0_2.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "protocol/types.hpp"

namespace ulno_protocol::vault_meta {

inline constexpr std::size_t kBaseSize = 345;
// No vault.meta that unlocks is longer: NTV5 in mode 2 with the largest
// payload (65,536 bytes) and the trailer, 517 + 65,536 bytes.
inline constexpr std::size_t kMaxFileSize = 66'053;

using Envelope64 = std::array<std::uint8_t, 64>;

// NTV5 extras: mode fields and trailer are kept but never used by the export.
struct Ntv5Extras {
  std::uint8_t flags = 0;
  std::optional<std::array<std::uint8_t, 24>> mode_a1;
  std::optional<std::array<std::uint8_t, 48>> mode_a2;
  std::optional<std::array<std::uint8_t, 24>> mode_b1;
  std::vector<std::uint8_t> mode_payload;  // mode 2 only
  std::optional<std::array<std::uint8_t, 24>> trailer_c1;
  std::optional<std::array<std::uint8_t, 48>> trailer_c2;
};

struct VaultMeta {
  AccountHash account_hash{};
  KdfParams kdf{};
  Salt16 password_salt{};
  Salt16 recovery_salt{};
  Nonce24 password_nonce{};
  Envelope64 password_wrapped_root{};
  Nonce24 recovery_nonce{};
  Envelope64 recovery_wrapped_root{};
  ItemsKeyId items_key_id{};
  Nonce24 items_nonce{};
  Envelope64 items_wrapped{};
  std::optional<Ntv5Extras> ntv5;  // present for NTV5 files
};

// Dispatch on the magic: "ULV1" parse_vault_meta, "NTV5"
// parse_vault_meta_v0_2, "NTV6" with >= 345 bytes: the base only (magic read
// as ULV1, version as 1), the tail unexamined. Else ProtocolError::Malformed.
std::expected<VaultMeta, ProtocolError> parse_vault_meta_any(Bytes file);

// The ULV1 parser: length, magic and the four fixed bytes.
std::expected<VaultMeta, ProtocolError> parse_vault_meta(Bytes file);

// The base of a protocol 0.2 file: its first 345 bytes parsed as ULV1 after
// the magic is read as "ULV1" and offset 4 as 1, and with `clear_offset_5`
// offset 5 as 0 (NTV5 keeps its flags there). The rest of the file is not
// looked at; a file shorter than 345 bytes is ProtocolError::Malformed.
std::expected<VaultMeta, ProtocolError> parse_embedded_base(Bytes file, bool clear_offset_5);

// Opens a 64-byte wrapped key with aead::aead_open_ctx. A plaintext that is
// not exactly 32 bytes is wiped and reported like a tag mismatch, as
// ProtocolError::Envelope.
std::expected<Key32, ProtocolError> open_wrapped_key(std::span<const std::uint8_t, 32> key,
                                                     const Nonce24& nonce,
                                                     const Envelope64& wrapped,
                                                     Bytes associated_data);

// Protocol 0.1 root-key routes (Argon2id, then the 64-byte envelope at 89 or
// 177 bound to the root-key wrap layout). The wrap key is wiped right after
// the envelope was tried. ProtocolError::KeyDerivation, ::KeyDerivationMemory
// or ::Envelope.
std::expected<Key32, ProtocolError> unlock_root_key_password(const VaultMeta& m, Bytes password);
std::expected<Key32, ProtocolError> unlock_root_key_recovery(const VaultMeta& m,
                                                             Bytes normalized_phrase);

// Protocol 0.1 items key: HKDF(root, "ulno.v0.1 itemsKey-wrap") opens the
// envelope at 281 bound to layout 2. ProtocolError::Envelope.
std::expected<Key32, ProtocolError> derive_items_key(std::span<const std::uint8_t, 32> root_key,
                                                     const VaultMeta& m);

}  // namespace ulno_protocol::vault_meta
