// The one opener behind every item blob kind (UL01, NC05, ULA1, ULA5).
//
// Layout (big-endian), the same for all four kinds:
//
//   0 magic[4]  4 version  5 reserved=0  6 items_key_id[16]  22 key_nonce[24]
//   46 be16 wrapped_len=64  48 wrapped_item_key[64]  112 content_nonce[24]
//   136 be32 n  140 content envelope[n]             total exactly 140 + n
//
// Example: an empty UL01 note is 172 bytes, "UL01" 01 00, the items key id,
// the key nonce, 00 40, the 64-byte wrapped item key, the content nonce,
// 00 00 00 20 and a 32-byte envelope that holds only its tag.
//
// A kind fixes the magic, the version byte, the upper bound on n and the two
// associated-data builders; everything else is shared. Internal to the
// protocol layer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "protocol/aad.hpp"
#include "protocol/types.hpp"

namespace ulno_protocol::item_blob {

inline constexpr std::size_t kHeaderSize = 140;
inline constexpr std::size_t kWrappedKeySize = 64;
inline constexpr std::uint32_t kMinEnvelope = 32;
// Longest content type that the 16-bit length prefix of the attachment
// content associated data can carry.
inline constexpr std::size_t kMaxContentType = 0xFFFF;

// What the two envelopes are bound to besides the items key id. Notes set
// note_id; attachments set attachment_id and content_type. The pointed-to
// values are borrowed for the duration of one open.
struct ItemBinding {
  const ItemsKeyId* items_key_id = nullptr;
  const NoteId* note_id = nullptr;
  const AttachmentId* attachment_id = nullptr;
  Bytes content_type{};
};

using AadBuilder = aad::Aad (*)(const ItemBinding&);

struct ItemKind {
  std::string_view magic;  // 4 bytes
  std::uint8_t version;
  std::uint32_t max_envelope;
  AadBuilder key_wrap_aad;  // binds the wrapped item key
  AadBuilder content_aad;   // binds the content envelope
};

struct OpenedItem {
  Key32 item_key;
  SecretBytes plaintext;
};

// Opens blob in four steps, failing with the stage of the first that fails:
// Parse (layout, bounds and exact length), ItemsKeyIdMismatch, OuterAead (the
// item key envelope does not open or does not hold exactly 32 bytes),
// InnerAead (the content envelope does not open, or the binding's content
// type is longer than kMaxContentType and so cannot be bound). Nothing is
// decrypted before the layout and the items key id have passed. The item key
// and any wrong-length key plaintext are wiped on every failure path.
// REQUIRES: binding holds the ids that kind's builders read.
std::expected<OpenedItem, DecodeStage> open_item_blob(const ItemKind& kind, Bytes blob,
                                                      std::span<const std::uint8_t, 32> items_key,
                                                      const ItemBinding& binding);

}  // namespace ulno_protocol::item_blob
