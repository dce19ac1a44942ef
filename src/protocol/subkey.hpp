// HKDF-SHA256 subkeys of root and group keys.
//
// Info strings are the generation prefix "ulno.v0.1 " or "ulno.v0.2 " followed
// by the label, without terminator: the protocol 0.2 prefs key uses the 19
// bytes "ulno.v0.2 prefs-key". Salt: 32 zero bytes; output: 32 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/aad.hpp"
#include "protocol/types.hpp"

namespace ulno_protocol::subkey {

enum class SubkeyLabel : std::uint8_t {
  ItemsKeyWrap = 0,
  PrefsKey,
  SearchIndexKey,
  AttachmentsCatalogKey,
  AttachmentsIdHmac,
  SessionStateKey,
  PersonalDictionaryKey,
  VaultIndicesKey,
  VaultHeadMac,
  ServerAuth,
  AttachmentTextKey,
  AiEmbeddingsKey,
  CatalogSyncId,
  PrefsSyncId,
  CustomThemesKey,
  ThemesSyncId,
  GraphLayoutKey,
  ChatsCatalogKey,
  ChatsCatalogSyncId,
  ChatsKey,
  MembershipKey,
  AgentMemoryCatalogKey,
  AgentMemoryCatalogSyncId,
  AgentMemoryKey,
  AgentPersonalityKey,
  AgentPersonalitySyncId,
  PersonVaultCarrier,  // 26
};
enum class GroupSubkeyLabel : std::uint8_t {
  ItemsKeyWrap = 0,
  PrefsKey,
  SearchIndexKey,
  AttachmentsCatalogKey,
  AttachmentsIdHmac,
  SessionStateKey,
  PersonalDictionaryKey,
  VaultIndicesKey,
  AttachmentTextKey,
  CatalogSyncId,
  PrefsSyncId,
  CustomThemesKey,
  ThemesSyncId,
  GraphLayoutKey,
  GroupRosterKey,  // 14
};
std::string_view label(SubkeyLabel l) noexcept;       // e.g. "itemsKey-wrap"
std::string_view label(GroupSubkeyLabel l) noexcept;  // e.g. "group-roster-key"

// General HKDF-SHA256 (RFC 5869). An empty salt means HashLen zero bytes.
// REQUIRES: out.size() <= 8160.
void hkdf_sha256(Bytes ikm, Bytes salt, Bytes info, std::span<std::uint8_t> out);

// HKDF-SHA256 with a 32-byte zero salt and 32 bytes of output.
Key32 derive_with_context(std::span<const std::uint8_t, 32> key, Bytes info);
Key32 derive_subkey(std::span<const std::uint8_t, 32> key, SubkeyLabel l);       // "ulno.v0.1 "
Key32 derive_subkey_v0_2(std::span<const std::uint8_t, 32> key, SubkeyLabel l);  // "ulno.v0.2 "
Key32 derive_subkey_versioned(aad::Generation generation, std::span<const std::uint8_t, 32> key,
                              SubkeyLabel l);
Key32 derive_group_subkey_v0_2(std::span<const std::uint8_t, 32> group_key, GroupSubkeyLabel l);
Key32 derive_v0_2_typed(std::span<const std::uint8_t, 32> key, std::string_view label);

}  // namespace ulno_protocol::subkey
