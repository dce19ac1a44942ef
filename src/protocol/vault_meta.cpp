// vault.meta: the ULV1 parser, the dispatch over the three kinds, the shared
// 64-byte key unwrap and the protocol 0.1 root-key and items-key routes.
// The byte layout is drawn in vault_meta.hpp.
#include "protocol/vault_meta.hpp"

#include <algorithm>
#include <string_view>

#include "base/bytes.hpp"
#include "protocol/aad.hpp"
#include "protocol/aead.hpp"
#include "protocol/kdf.hpp"
#include "protocol/subkey.hpp"
#include "protocol/vault_meta_v0_2.hpp"

namespace ulno_protocol::vault_meta {

namespace {

using ulno::base::has_magic;
using ulno::base::load_array;

// ULV1 offsets.
constexpr std::size_t kVersionAt = 4;
// Each offset is the previous one plus its field's size, e.g. 89 + 64 = 153, and the last field
// ends at 281 + 64 = 345, which is kBaseSize.
constexpr std::size_t kReservedAt = 5;
constexpr std::size_t kAccountAt = 6;
constexpr std::size_t kKdfIdAt = 22;
constexpr std::size_t kMemoryAt = 23;
constexpr std::size_t kIterationsAt = 27;
constexpr std::size_t kLanesAt = 31;
constexpr std::size_t kArgon2VersionAt = 32;
constexpr std::size_t kPasswordSaltAt = 33;
constexpr std::size_t kRecoverySaltAt = 49;
constexpr std::size_t kPasswordNonceAt = 65;
constexpr std::size_t kPasswordWrappedAt = 89;
constexpr std::size_t kRecoveryNonceAt = 153;
constexpr std::size_t kRecoveryWrappedAt = 177;
constexpr std::size_t kItemsKeyIdAt = 241;
constexpr std::size_t kItemsNonceAt = 257;
constexpr std::size_t kItemsWrappedAt = 281;

constexpr std::uint8_t kUlv1Version = 1;
constexpr std::uint8_t kKdfIdArgon2id = 1;
constexpr std::uint8_t kArgon2Version13 = 0x13;

}  // namespace

std::expected<VaultMeta, ProtocolError> parse_vault_meta(Bytes file) {
  // The exact size check rejects trailing bytes; memory, iterations and lanes are copied without
  // range checks here.
  if (file.size() != kBaseSize || !has_magic(file, "ULV1") || file[kVersionAt] != kUlv1Version ||
      file[kReservedAt] != 0 || file[kKdfIdAt] != kKdfIdArgon2id ||
      file[kArgon2VersionAt] != kArgon2Version13) {
    return std::unexpected(ProtocolError::Malformed);
  }
  VaultMeta m;
  m.account_hash = load_array<16>(file, kAccountAt);
  m.kdf.memory_kib = ulno::base::load_be32(file, kMemoryAt);
  m.kdf.iterations = ulno::base::load_be32(file, kIterationsAt);
  m.kdf.lanes = file[kLanesAt];
  // Always 0x13 here, since any other value was rejected above.
  m.kdf.version = file[kArgon2VersionAt];
  m.password_salt = load_array<16>(file, kPasswordSaltAt);
  m.recovery_salt = load_array<16>(file, kRecoverySaltAt);
  m.password_nonce = load_array<24>(file, kPasswordNonceAt);
  m.password_wrapped_root = load_array<64>(file, kPasswordWrappedAt);
  m.recovery_nonce = load_array<24>(file, kRecoveryNonceAt);
  m.recovery_wrapped_root = load_array<64>(file, kRecoveryWrappedAt);
  m.items_key_id = load_array<16>(file, kItemsKeyIdAt);
  m.items_nonce = load_array<24>(file, kItemsNonceAt);
  m.items_wrapped = load_array<64>(file, kItemsWrappedAt);
  return m;
}

std::expected<VaultMeta, ProtocolError> parse_embedded_base(Bytes file, bool clear_offset_5) {
  if (file.size() < kBaseSize) return std::unexpected(ProtocolError::Malformed);
  // Works on a local copy so the caller's bytes stay unchanged; bytes past offset 345 are never
  // read.
  std::array<std::uint8_t, kBaseSize> base;
  std::copy_n(file.begin(), kBaseSize, base.begin());
  // Rewrites magic and version so the ULV1 checks in parse_vault_meta pass for NTV5 and NTV6
  // input; the count of 4 copies the letters without the terminator.
  std::copy_n("ULV1", 4, base.begin());
  base[kVersionAt] = kUlv1Version;
  // Without clearing, offset 5 must already be 0, because parse_vault_meta checks it as the
  // reserved byte; a nonzero NTV5 flags byte would then be rejected.
  if (clear_offset_5) base[kReservedAt] = 0;
  return parse_vault_meta(base);
}

std::expected<VaultMeta, ProtocolError> parse_vault_meta_any(Bytes file) {
  // The magic alone picks the parser; each parser does its own length checks.
  if (has_magic(file, "NTV5")) return parse_vault_meta_v0_2(file);
  if (has_magic(file, "ULV1")) return parse_vault_meta(file);
  // A group vault's tail is examined only by parse_vault_meta_ntv6.
  if (has_magic(file, "NTV6") && file.size() >= kBaseSize) {
    // Only the base comes back: the group fields of the tail are dropped, so group unlocks need
    // parse_vault_meta_ntv6.
    return parse_embedded_base(file, /*clear_offset_5=*/false);
  }
  return std::unexpected(ProtocolError::Malformed);
}

std::expected<Key32, ProtocolError> open_wrapped_key(std::span<const std::uint8_t, 32> key,
                                                     const Nonce24& nonce,
                                                     const Envelope64& wrapped,
                                                     Bytes associated_data) {
  // Any open failure becomes ProtocolError::Envelope, so the caller cannot tell a wrong key from
  // altered bytes.
  auto plain = aead::aead_open_ctx(key, nonce, wrapped, associated_data);
  if (!plain) return std::unexpected(ProtocolError::Envelope);
  if (plain->size() != Key32::kSize) return std::unexpected(ProtocolError::Envelope);
  // Builds the returned Key32 from the 32 plaintext bytes.
  return Key32(std::span<const std::uint8_t, Key32::kSize>(plain->data(), Key32::kSize));
}

std::expected<Key32, ProtocolError> unlock_root_key_password(const VaultMeta& m, Bytes password) {
  // Argon2id runs with the parameters stored in the file; its error kind is passed on unchanged.
  auto wrap = kdf::derive_password_wrap_key(password, m.password_salt, m.account_hash, m.kdf);
  if (!wrap) return std::unexpected(wrap.error());
  auto root = open_wrapped_key(wrap->span(), m.password_nonce, m.password_wrapped_root,
                               aad::aad_password_wrap(m.kdf));
  // Wiped whether or not the envelope opened; root is returned either way.
  wrap->wipe();
  return root;
}

std::expected<Key32, ProtocolError> unlock_root_key_recovery(const VaultMeta& m,
                                                             Bytes normalized_phrase) {
  auto wrap = kdf::derive_recovery_wrap_key_from_normalized(normalized_phrase, m.recovery_salt,
                                                            m.account_hash, m.kdf);
  if (!wrap) return std::unexpected(wrap.error());
  // Same route as the password unlock, but with the recovery nonce and envelope and the
  // recovery-wrap associated data.
  auto root = open_wrapped_key(wrap->span(), m.recovery_nonce, m.recovery_wrapped_root,
                               aad::aad_recovery_wrap(m.kdf));
  wrap->wipe();
  return root;
}

std::expected<Key32, ProtocolError> derive_items_key(std::span<const std::uint8_t, 32> root_key,
                                                     const VaultMeta& m) {
  // Protocol 0.1 prefix; the 0.2 route in vault_meta_v0_2.cpp differs only in prefix and
  // associated-data generation.
  Key32 wrap = subkey::derive_subkey(root_key, subkey::SubkeyLabel::ItemsKeyWrap);
  auto items = open_wrapped_key(wrap.span(), m.items_nonce, m.items_wrapped,
                                aad::items_key_wrap(aad::Generation::V0_1, m.items_key_id));
  wrap.wipe();
  return items;
}

}  // namespace ulno_protocol::vault_meta
