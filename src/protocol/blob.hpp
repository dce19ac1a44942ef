// Item blobs: notes (UL01, NC05) and attachments (ULA1, ULA5).
//
//   0 magic[4]  4 version (1: UL01/ULA1, 2: NC05/ULA5)  5 reserved=0
//   6 items_key_id[16]  22 key_nonce[24]  46 be16 wrapped_len=64
//   48 wrapped_item_key[64]  112 content_nonce[24]  136 be32 n
//   140 content envelope[n]      total exactly 140 + n
//
// n >= 32; n <= 16,777,248 for notes, 67,108,896 for attachments. The item
// key envelope is bound to layout 4 (notes) or 6 (attachments), the content
// envelope to layout 5 or 7 (see aad.hpp). Failures return nothing: callers
// cannot tell a damaged blob from a foreign one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "protocol/types.hpp"

namespace ulno_protocol::blob {

inline constexpr std::size_t kHeaderSize = 140;
inline constexpr std::uint32_t kMaxNoteEnvelope = 16'777'248;
inline constexpr std::uint32_t kMaxAttachmentEnvelope = 67'108'896;

// A decrypted UL01 note. The export uses only the plaintext.
struct DecryptedNote {
  SecretBytes plaintext;
  std::array<std::uint8_t, 112> header{};  // magic through wrapped item key
  NoteId note_id{};
  Key32 item_key;  // wiped on release
};

// Opens a UL01 note blob (any magic other than NC05 is routed here).
// Returns the stage on failure (the public result is "nothing"; the stage is
// for the diagnostic event and tests).
std::expected<DecryptedNote, DecodeStage> decode_note_staged(
    Bytes blob, const NoteId& note_id, std::span<const std::uint8_t, 32> items_key,
    const ItemsKeyId& items_key_id);
std::optional<DecryptedNote> decode_note(Bytes blob, const NoteId& note_id,
                                         std::span<const std::uint8_t, 32> items_key,
                                         const ItemsKeyId& items_key_id);

}  // namespace ulno_protocol::blob
