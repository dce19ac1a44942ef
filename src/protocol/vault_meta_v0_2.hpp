// Protocol 0.2 vault.meta kinds and their unlock routes.
//
// NTV5: the ULV1 base with magic "NTV5", offset 4 = 2 and offset 5 = flags
// (bits 0-1 mode 0..2, bit 4 trailer, other bits zero), then
//   345 A1[24] 369 A2[48]            modes 1 and 2
//   417 B1[24] 441 be32 n (1..65536) 445 payload[n]   mode 2
//   end-72 C1[24] end-48 C2[48]      when bit 4 is set
// Lengths: mode 0 345 (417), mode 1 417 (489), mode 2 445+n (517+n).
//
// NTV6 (group vault): the base with magic "NTV6", offset 4 = 2, offset 5 = 0,
//   345 group_nonce[24] 369 wrapped_group_key[64] 433 be64 group_key_number (!= 0)
//   441 be32 n (56..65536) 445 group_payload[n]; total exactly 445 + n.
#pragma once

#include <expected>

#include "protocol/vault_meta.hpp"

namespace ulno_protocol::vault_meta {

struct B2bVaultMeta {
  std::vector<std::uint8_t> group_payload;
  VaultMeta base;
  Nonce24 group_nonce{};
  Envelope64 wrapped_group_key{};
  std::uint64_t group_key_number = 0;
};

// The group key of an NTV6 vault; wiped on release.
class GroupKey {
 public:
  explicit GroupKey(Key32 key) noexcept : key_(std::move(key)) {}
  std::span<const std::uint8_t, 32> span() const noexcept { return key_.span(); }
  void zeroize() noexcept { key_.wipe(); }

 private:
  Key32 key_;
};

std::expected<VaultMeta, ProtocolError> parse_vault_meta_v0_2(Bytes file);  // NTV5
std::expected<B2bVaultMeta, ProtocolError> parse_vault_meta_ntv6(Bytes file);

// The account-number hash argument is the one of `m` as the front end passes
// it. ProtocolError::KeyDerivation, ::KeyDerivationMemory or ::Envelope.
std::expected<Key32, ProtocolError> unlock_root_key_v0_2_password(const VaultMeta& m,
                                                                  Bytes password,
                                                                  const AccountHash& account);
std::expected<Key32, ProtocolError> unlock_root_key_v0_2_recovery(const VaultMeta& m,
                                                                  Bytes normalized_phrase,
                                                                  const AccountHash& account);

// NTV5 items key: HKDF(root, "ulno.v0.2 itemsKey-wrap"), layout 2 in 0.2 form.
std::expected<Key32, ProtocolError> derive_items_key_v0_2(
    std::span<const std::uint8_t, 32> root_key, const VaultMeta& m);

// NTV6: group key under HKDF(root, "ulno.v0.2 group-key-wrap") with layout 3;
// items key under HKDF(group, "ulno.v0.2 itemsKey-wrap") with layout 2 (0.2).
std::expected<GroupKey, ProtocolError> unlock_group_key_ntv6(
    const B2bVaultMeta& m, std::span<const std::uint8_t, 32> root_key);
std::expected<Key32, ProtocolError> unlock_items_key_ntv6(const B2bVaultMeta& m,
                                                          const GroupKey& group_key);

}  // namespace ulno_protocol::vault_meta
