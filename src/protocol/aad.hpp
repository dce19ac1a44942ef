// Associated-data layouts that bind every envelope of a vault to its place.
//
// Each layout starts with a 10-byte prefix and a version byte, always paired:
// "ulno.v0.1|" 0x01 or "ulno.v0.2|" 0x02. Integers are big-endian; a length
// prefix is a 16-bit big-endian byte count. For example the protocol 0.1
// items-key wrap of items key id K is "ulno.v0.1|" 01 K[16] (27 bytes).
//
//   1 root-key wrap   prefix ver be16(13) label[13] 01 be32(mem) be32(iter) lanes ver  (37)
//   2 items-key wrap  prefix ver items_key_id[16]                                      (27)
//   3 group-key wrap  "ulno.v0.2|" 02 be16(14) "group-key-wrap" be64(num) acct[16]     (51)
//   4 note key wrap   prefix ver items_key_id[16] note_id[16]                          (43)
//   5 note content    prefix ver items_key_id[16] note_id[16] be16(13) "text/markdown" (58)
//   6 attachment wrap prefix ver items_key_id[16] attachment_id[32]                    (59)
//   7 attachment data prefix ver items_key_id[16] attachment_id[32] be16(n) type[n] (61+n)
//   8 singleton blob  prefix ver be16(n) label[n] acct[16]                           (29+n)
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/types.hpp"

namespace ulno_protocol::aad {

using Aad = std::vector<std::uint8_t>;

// Protocol generation of an associated-data string or HKDF info.
enum class Generation : std::uint8_t { V0_1, V0_2 };

// The generation that an is_v0_2 flag names.
constexpr Generation generation_of(bool is_v0_2) noexcept {
  return is_v0_2 ? Generation::V0_2 : Generation::V0_1;
}

// The labels of layouts 1 and 8.
inline constexpr std::string_view kPasswordWrapLabel = "password-wrap";
inline constexpr std::string_view kRecoveryWrapLabel = "recovery-wrap";
inline constexpr std::string_view kPrefsBlobLabel = "prefs-blob";                    // 39 bytes
inline constexpr std::string_view kAttachmentsCatalogLabel = "attachments-catalog";  // 48 bytes

// Every builder returns exactly its layout's length, allocated once. A
// length-prefixed field over 65,535 bytes is an internal-invariant failure
// (exit 101, "length-prefixed bytes longer than u16 length-prefix can
// encode"): callers must refuse such inputs first.

Aad aad_password_wrap(const KdfParams& p);  // 1, 0.1
Aad aad_recovery_wrap(const KdfParams& p);  // 1, 0.1
// The label is written with its be16 length; layout 1 uses the two 13-byte
// labels above, which give 37 bytes.
Aad build_wrap_aad_v0_2(std::string_view label, const KdfParams& p);            // 1, 0.2
Aad items_key_wrap(Generation g, const ItemsKeyId& id);                         // 2
Aad group_key_wrap(std::uint64_t group_key_number, const AccountHash& a);       // 3
Aad aad_note_item_key_wrap(const ItemsKeyId& id, const NoteId& note);           // 4, 0.1
Aad aad_nc05_item_key_wrap(const ItemsKeyId& id, const NoteId& note);           // 4, 0.2
Aad aad_note_content_encrypt(const ItemsKeyId& id, const NoteId& note);         // 5, 0.1
Aad aad_nc05_content_encrypt(const ItemsKeyId& id, const NoteId& note);         // 5, 0.2
Aad aad_wrap_attachment_key(const ItemsKeyId& id, const AttachmentId& a);       // 6, 0.1
Aad aad_wrap_attachment_key_v0_2(const ItemsKeyId& id, const AttachmentId& a);  // 6, 0.2
// REQUIRES: content_type.size() <= 65535; longer is an internal-invariant
// failure ("length-prefixed bytes longer than u16 length-prefix can encode").
Aad aad_encrypt_attachment(const ItemsKeyId& id, const AttachmentId& a, Bytes content_type);
Aad aad_encrypt_attachment_v0_2(const ItemsKeyId& id, const AttachmentId& a, Bytes content_type);
// Layout 8 under either generation; aad_singleton_blob_v0_2 is the 0.2 form.
// REQUIRES: label.size() <= 65535 (the two labels above).
Aad singleton_blob(Generation g, std::string_view label, const AccountHash& a);
Aad aad_singleton_blob_v0_2(std::string_view label, const AccountHash& a);

}  // namespace ulno_protocol::aad
