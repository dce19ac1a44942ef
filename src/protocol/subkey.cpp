// HKDF-SHA256 (RFC 5869) from HMAC-SHA256, and the root- and group-key label
// tables.
//
//   PRK  = HMAC(salt, IKM)                    (empty salt: 32 zero bytes)
//   T(i) = HMAC(PRK, T(i-1) || info || i)     T(0) empty, i = 1..ceil(L/32)
//   OKM  = first L bytes of T(1) || T(2) || ...
//
// The info is streamed into HMAC in parts, so "ulno.v0.2 " + "prefs-key" is
// never concatenated. PRK and every T(i) are wiped before return.
#include "protocol/subkey.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/invariant.hpp"
#include "platform/crypto.hpp"

namespace ulno_protocol::subkey {
namespace {

namespace platform = ulno::platform;
using ulno::base::secure_wipe;

// Output size of HMAC-SHA256, so each expand round yields one 32-byte block T(i).
constexpr std::size_t kHashLen = 32;
// At 255 blocks of 32 bytes the expand loop's one-byte counter runs 1..255 and never wraps back to
// 0.
constexpr std::size_t kMaxOutput = 255 * kHashLen;  // 8160

// Passed as the explicit salt by every 32-byte derivation below, and used in place of an empty
// salt given to hkdf_sha256.
constexpr std::array<std::uint8_t, kHashLen> kZeroSalt{};

// The trailing space is part of the info bytes and separates prefix from label; each prefix is 10
// bytes.
constexpr std::string_view kInfoV0_1 = "ulno.v0.1 ";
constexpr std::string_view kInfoV0_2 = "ulno.v0.2 ";

// label(SubkeyLabel) indexes this array by the enumerator's value, so entries must stay in enum
// order: ItemsKeyWrap is 0 and PersonVaultCarrier is 26.
constexpr std::array<std::string_view, 27> kSubkeyLabels{
    "itemsKey-wrap",
    "prefs-key",
    "search-index-key",
    "attachments-catalog-key",
    "attachments-id-hmac",
    "session-state-key",
    "personal-dictionary-key",
    "vault-indices-key",
    "vault-head-mac",
    "server-auth",
    "attachment-text-key",
    "ai-embeddings-key",
    "catalog-sync-id",
    "prefs-sync-id",
    "custom-themes-key",
    "themes-sync-id",
    "graph-layout-key",
    "chats-catalog-key",
    "chats-catalog-sync-id",
    "chats-key",
    "membership-key",
    "agent-memory-catalog-key",
    "agent-memory-catalog-sync-id",
    "agent-memory-key",
    "agent-personality-key",
    "agent-personality-sync-id",
    "person-vault-carrier",
};
// Fails the build if an enumerator is appended without a matching string, or a string without an
// enumerator.
static_assert(static_cast<std::size_t>(SubkeyLabel::PersonVaultCarrier) + 1 ==
              kSubkeyLabels.size());

// Indexed by GroupSubkeyLabel, whose numbering differs from SubkeyLabel: "attachment-text-key" is
// index 8 here but 10 in the root table.
constexpr std::array<std::string_view, 15> kGroupSubkeyLabels{
    "itemsKey-wrap",           "prefs-key",           "search-index-key",
    "attachments-catalog-key", "attachments-id-hmac", "session-state-key",
    "personal-dictionary-key", "vault-indices-key",   "attachment-text-key",
    "catalog-sync-id",         "prefs-sync-id",       "custom-themes-key",
    "themes-sync-id",          "graph-layout-key",    "group-roster-key",
};
static_assert(static_cast<std::size_t>(GroupSubkeyLabel::GroupRosterKey) + 1 ==
              kGroupSubkeyLabels.size());

// Views the characters without a terminator, so "prefs-key" adds exactly 9 bytes to the info.
Bytes as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// HKDF with the info given as parts that are hashed one after the other.
void hkdf_parts(Bytes ikm, Bytes salt, std::initializer_list<Bytes> info,
                std::span<std::uint8_t> out) {
  ULNO_ASSERT(out.size() <= kMaxOutput,
              "HKDF-Expand output length is within the SHA-256 8160-byte limit");
  std::array<std::uint8_t, kHashLen> prk;
  {
    platform::HmacSha256 extract(salt.empty() ? Bytes(kZeroSalt) : salt);
    extract.update(ikm);
    extract.finish(prk);
  }

  std::array<std::uint8_t, kHashLen> block;
  std::size_t done = 0;
  // Example: a 40-byte output runs two rounds, copying all 32 bytes of T(1) and the first 8 of
  // T(2); a 32-byte output stops after T(1).
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    platform::HmacSha256 expand(prk);
    // T(0) is empty, so only later rounds feed in the previous block, which `block` still holds
    // from the last finish.
    if (counter > 1) expand.update(block);
    for (Bytes part : info) expand.update(part);
    const std::array<std::uint8_t, 1> c{counter};
    expand.update(c);
    expand.finish(block);
    const std::size_t take = std::min(kHashLen, out.size() - done);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  secure_wipe(block.data(), block.size());
  secure_wipe(prk.data(), prk.size());
}

// Info is prefix then label, hashed in two parts; for "ulno.v0.2 " and "prefs-key" that is 19
// bytes.
Key32 derive(std::span<const std::uint8_t, 32> key, std::string_view prefix,
             std::string_view label) {
  Key32 out;
  hkdf_parts(key, kZeroSalt, {as_bytes(prefix), as_bytes(label)}, out.span());
  return out;
}

}  // namespace

std::string_view label(SubkeyLabel l) noexcept {
  const auto i = static_cast<std::size_t>(l);
  // Only an integer cast into the enum beyond its last enumerator can get here.
  if (i >= kSubkeyLabels.size()) ULNO_UNREACHABLE("SubkeyLabel index is within its table");
  return kSubkeyLabels[i];
}

std::string_view label(GroupSubkeyLabel l) noexcept {
  const auto i = static_cast<std::size_t>(l);
  if (i >= kGroupSubkeyLabels.size()) {
    ULNO_UNREACHABLE("GroupSubkeyLabel index is within its table");
  }
  return kGroupSubkeyLabels[i];
}

void hkdf_sha256(Bytes ikm, Bytes salt, Bytes info, std::span<std::uint8_t> out) {
  hkdf_parts(ikm, salt, {info}, out);
}

// The caller's info is used as is, with no generation prefix added.
Key32 derive_with_context(std::span<const std::uint8_t, 32> key, Bytes info) {
  Key32 out;
  hkdf_parts(key, kZeroSalt, {info}, out.span());
  return out;
}

Key32 derive_subkey(std::span<const std::uint8_t, 32> key, SubkeyLabel l) {
  return derive(key, kInfoV0_1, label(l));
}

Key32 derive_subkey_v0_2(std::span<const std::uint8_t, 32> key, SubkeyLabel l) {
  return derive(key, kInfoV0_2, label(l));
}

Key32 derive_subkey_versioned(aad::Generation generation, std::span<const std::uint8_t, 32> key,
                              SubkeyLabel l) {
  // Any generation other than V0_2 takes the 0.1 prefix.
  return generation == aad::Generation::V0_2 ? derive_subkey_v0_2(key, l) : derive_subkey(key, l);
}

// Same derivation as derive_subkey_v0_2, so a label string found in both tables, such as
// "prefs-key", yields the same key from the same input key.
Key32 derive_group_subkey_v0_2(std::span<const std::uint8_t, 32> group_key, GroupSubkeyLabel l) {
  return derive(group_key, kInfoV0_2, label(l));
}

// Takes any label string, including ones found in neither table, such as "group-key-wrap".
Key32 derive_v0_2_typed(std::span<const std::uint8_t, 32> key, std::string_view label) {
  return derive(key, kInfoV0_2, label);
}

}  // namespace ulno_protocol::subkey
