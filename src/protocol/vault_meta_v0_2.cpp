// Protocol 0.2 vault.meta: the NTV5 and NTV6 parsers and the unlock routes
// of protocol 0.2 and group vaults. The layouts are drawn in
// vault_meta_v0_2.hpp.
//
// Example: an NTV5 file with flags 0x12 (mode 2, trailer) and n = 1 is
// 518 bytes: the 345-byte base, A1 at 345, A2 at 369, B1 at 417,
// 00 00 00 01 at 441, one payload byte at 445, C1 at 446 and C2 at 470.
#include "protocol/vault_meta_v0_2.hpp"

#include <algorithm>
#include <string_view>

#include "base/bytes.hpp"
#include "protocol/aad.hpp"
#include "protocol/kdf.hpp"
#include "protocol/subkey.hpp"

namespace ulno_protocol::vault_meta {

namespace {

using ulno::base::has_magic;
using ulno::base::load_array;

// Offsets 4 and 5 are shared by NTV5 and NTV6; offset 5 is the flags byte in NTV5 and must be 0 in
// NTV6.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kFlagsAt = 5;
constexpr std::uint8_t kVersion2 = 2;

// NTV5 flags: bits 0-1 mode, bit 4 trailer; the other bits must be clear.
constexpr std::uint8_t kModeMask = 0x03;
constexpr std::uint8_t kTrailerBit = 0x10;
// 0xEC is every bit outside 0x03 and 0x10 (together 0x13), i.e. bits 2, 3, 5, 6 and 7.
constexpr std::uint8_t kReservedFlagBits = 0xEC;

// NTV5 tail offsets and sizes.
constexpr std::size_t kA1At = 345;
constexpr std::size_t kA2At = 369;
constexpr std::size_t kB1At = 417;
constexpr std::size_t kModePayloadLenAt = 441;
constexpr std::size_t kModePayloadAt = 445;
// Mode-1 length is 345 base + 24 (A1) + 48 (A2); the trailer is 24 + 48 = 72, and the payload
// starts at 441 + 4 = 445.
constexpr std::size_t kMode1Size = 417;
constexpr std::size_t kTrailerSize = 72;
constexpr std::uint32_t kMaxModePayload = 65'536;

// NTV6 tail offsets and bounds.
constexpr std::size_t kGroupNonceAt = 345;
// NTV6 fields follow the base back to back: 345 + 24 = 369, + 64 = 433, + 8 = 441, + 4 = 445.
constexpr std::size_t kWrappedGroupKeyAt = 369;
constexpr std::size_t kGroupKeyNumberAt = 433;
constexpr std::size_t kGroupPayloadLenAt = 441;
constexpr std::size_t kGroupPayloadAt = 445;
constexpr std::uint32_t kMinGroupPayload = 56;
constexpr std::uint32_t kMaxGroupPayload = 65'536;

constexpr std::string_view kGroupKeyWrapLabel = "group-key-wrap";
constexpr std::string_view kItemsKeyWrapLabel = "itemsKey-wrap";

// No bounds check: callers must have verified at + n <= b.size(), which both do through their
// length rules first.
std::vector<std::uint8_t> copy_out(Bytes b, std::size_t at, std::size_t n) {
  const auto first = b.begin() + static_cast<std::ptrdiff_t>(at);
  return {first, first + static_cast<std::ptrdiff_t>(n)};
}

// The NTV5 length rules of the flags byte. Returns the mode-2 payload length
// (0 for modes 0 and 1) when the file's length fits its flags.
std::expected<std::size_t, ProtocolError> check_ntv5_shape(Bytes file) {
  const std::size_t size = file.size();
  const auto bad = std::unexpected(ProtocolError::Malformed);
  // Lengths from 346 to 416 fit no mode, e.g. 400 fails here.
  if (size != kBaseSize && size < kMode1Size) return bad;
  if (!has_magic(file, "NTV5") || file[kVersionAt] != kVersion2) return bad;
  const std::uint8_t flags = file[kFlagsAt];
  const std::uint8_t mode = flags & kModeMask;
  const bool trailer = (flags & kTrailerBit) != 0;
  // Mode 3 is the one two-bit value with no layout.
  if ((flags & kReservedFlagBits) != 0 || mode == 3) return bad;

  // After the check above, a file shorter than 417 bytes is exactly 345 bytes, and that length can
  // only be mode 0.
  if (size < kMode1Size && mode != 0) return bad;
  // All-zero flags mean no tail, so exactly 345 bytes.
  if (size != kBaseSize && flags == 0) return bad;
  // Mode 0 with the trailer bit (flags 0x10) must be 345 + 72 = 417 bytes.
  if (size != kMode1Size && trailer && mode == 0) return bad;

  const std::size_t trailer_size = trailer ? kTrailerSize : 0;
  // Mode 1 is 417 bytes, or 489 with the trailer.
  if (mode == 1 && size != kMode1Size + trailer_size) return bad;
  if (mode == 2) {
    if (size < kModePayloadAt) return bad;
    const std::uint32_t n = ulno::base::load_be32(file, kModePayloadLenAt);
    if (n < 1 || n > kMaxModePayload) return bad;
    // size is at least 445 here, so the subtraction cannot wrap; with the example above, 518 - 445
    // = 73 = 1 + 72.
    if (size - kModePayloadAt != n + trailer_size) return bad;
    return n;
  }
  return 0;
}

}  // namespace

std::expected<VaultMeta, ProtocolError> parse_vault_meta_v0_2(Bytes file) {
  // Shape is checked before the base is parsed, so every load below stays in bounds.
  const auto payload_size = check_ntv5_shape(file);
  if (!payload_size) return std::unexpected(payload_size.error());
  auto meta = parse_embedded_base(file, /*clear_offset_5=*/true);
  if (!meta) return meta;

  const std::uint8_t flags = file[kFlagsAt];
  const std::uint8_t mode = flags & kModeMask;
  Ntv5Extras extras;
  extras.flags = flags;
  if (mode >= 1) {
    extras.mode_a1 = load_array<24>(file, kA1At);
    extras.mode_a2 = load_array<48>(file, kA2At);
  }
  if (mode == 2) {
    extras.mode_b1 = load_array<24>(file, kB1At);
    extras.mode_payload = copy_out(file, kModePayloadAt, *payload_size);
  }
  if ((flags & kTrailerBit) != 0) {
    // The trailer is located from the end, so the same code serves every mode: mode 1 with trailer
    // (489 bytes) puts C1 at 417.
    const std::size_t at = file.size() - kTrailerSize;
    extras.trailer_c1 = load_array<24>(file, at);
    extras.trailer_c2 = load_array<48>(file, at + 24);
  }
  meta->ntv5 = std::move(extras);
  return meta;
}

std::expected<B2bVaultMeta, ProtocolError> parse_vault_meta_ntv6(Bytes file) {
  const auto bad = std::unexpected(ProtocolError::Malformed);
  // At least 445 bytes so the key number at 433 and the length at 441 can be read; offset 5 must
  // be 0 because it reaches the base parser unchanged.
  if (file.size() < kGroupPayloadAt || !has_magic(file, "NTV6") || file[kVersionAt] != kVersion2 ||
      file[kFlagsAt] != 0) {
    return bad;
  }
  const std::uint32_t n = ulno::base::load_be32(file, kGroupPayloadLenAt);
  // The file must end exactly at the payload; even one extra byte after it is Malformed.
  if (n < kMinGroupPayload || n > kMaxGroupPayload || file.size() - kGroupPayloadAt != n) {
    return bad;
  }
  auto base = parse_embedded_base(file, /*clear_offset_5=*/false);
  if (!base) return std::unexpected(base.error());
  const std::uint64_t number = ulno::base::load_be64(file, kGroupKeyNumberAt);
  if (number == 0) return bad;

  B2bVaultMeta m;
  m.group_payload = copy_out(file, kGroupPayloadAt, n);
  m.base = std::move(*base);
  m.group_nonce = load_array<24>(file, kGroupNonceAt);
  m.wrapped_group_key = load_array<64>(file, kWrappedGroupKeyAt);
  m.group_key_number = number;
  return m;
}

std::expected<Key32, ProtocolError> unlock_root_key_v0_2_password(const VaultMeta& m,
                                                                  Bytes password,
                                                                  const AccountHash& account) {
  // The account argument, not m.account_hash, enters the key derivation.
  auto wrap = kdf::derive_password_wrap_key_v0_2(password, m.password_salt, account, m.kdf);
  if (!wrap) return std::unexpected(wrap.error());
  auto root = open_wrapped_key(wrap->span(), m.password_nonce, m.password_wrapped_root,
                               aad::build_wrap_aad_v0_2("password-wrap", m.kdf));
  wrap->wipe();
  return root;
}

std::expected<Key32, ProtocolError> unlock_root_key_v0_2_recovery(const VaultMeta& m,
                                                                  Bytes normalized_phrase,
                                                                  const AccountHash& account) {
  auto wrap = kdf::derive_recovery_wrap_key_from_normalized_v0_2(normalized_phrase, m.recovery_salt,
                                                                 account, m.kdf);
  if (!wrap) return std::unexpected(wrap.error());
  auto root = open_wrapped_key(wrap->span(), m.recovery_nonce, m.recovery_wrapped_root,
                               aad::build_wrap_aad_v0_2("recovery-wrap", m.kdf));
  wrap->wipe();
  return root;
}

std::expected<Key32, ProtocolError> derive_items_key_v0_2(
    std::span<const std::uint8_t, 32> root_key, const VaultMeta& m) {
  // Same envelope fields as the 0.1 route; only the HKDF prefix and the associated-data generation
  // change.
  Key32 wrap = subkey::derive_subkey_v0_2(root_key, subkey::SubkeyLabel::ItemsKeyWrap);
  auto items = open_wrapped_key(wrap.span(), m.items_nonce, m.items_wrapped,
                                aad::items_key_wrap(aad::Generation::V0_2, m.items_key_id));
  wrap.wipe();
  return items;
}

std::expected<GroupKey, ProtocolError> unlock_group_key_ntv6(
    const B2bVaultMeta& m, std::span<const std::uint8_t, 32> root_key) {
  // The root key only unwraps the group key; the items key is then reached from the group key in
  // unlock_items_key_ntv6.
  Key32 wrap = subkey::derive_v0_2_typed(root_key, kGroupKeyWrapLabel);
  auto group = open_wrapped_key(wrap.span(), m.group_nonce, m.wrapped_group_key,
                                aad::group_key_wrap(m.group_key_number, m.base.account_hash));
  wrap.wipe();
  if (!group) return std::unexpected(group.error());
  // The unwrapped key moves into GroupKey, which the caller must keep until unlock_items_key_ntv6
  // has run.
  return GroupKey(std::move(*group));
}

std::expected<Key32, ProtocolError> unlock_items_key_ntv6(const B2bVaultMeta& m,
                                                          const GroupKey& group_key) {
  // The group key, not the root key, is the HKDF input; "itemsKey-wrap" under the 0.2 prefix gives
  // the same bytes that derive_subkey_v0_2 would give from that input.
  Key32 wrap = subkey::derive_v0_2_typed(group_key.span(), kItemsKeyWrapLabel);
  auto items = open_wrapped_key(wrap.span(), m.base.items_nonce, m.base.items_wrapped,
                                aad::items_key_wrap(aad::Generation::V0_2, m.base.items_key_id));
  wrap.wipe();
  return items;
}

}  // namespace ulno_protocol::vault_meta
