#include "format/notes/decode.hpp"

#include "base/bytes.hpp"
#include "format/notes/crdt_decode.hpp"
#include "protocol/blob.hpp"

namespace ulno_format::notes::decode {

std::expected<ulno::base::SecretBytes, NoteDecodeFailure> decode_note_any(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id) {
  if (ulno::base::has_magic(blob, "NC05")) {
    auto text = crdt_decode::decode_note_blob(blob, note_id, items_key, items_key_id);
    if (text) return std::move(*text);
    return std::unexpected(text.error() == crdt_decode::CrdtDecodeFailure::Cancelled
                               ? NoteDecodeFailure::Cancelled
                               : NoteDecodeFailure::Undecodable);
  }
  // The decoded note (plaintext and item key) is wiped when it leaves scope.
  auto note = ulno_protocol::blob::decode_note(blob, note_id, items_key, items_key_id);
  if (!note) return std::unexpected(NoteDecodeFailure::Undecodable);
  return std::move(note->plaintext);
}

}  // namespace ulno_format::notes::decode
