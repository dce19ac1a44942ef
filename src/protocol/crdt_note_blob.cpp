// NC05 note blobs: a saved CRDT document under protocol 0.2 associated data,
// opened by the shared item-blob opener (item_blob.hpp).
#include "protocol/crdt_note_blob.hpp"

#include <utility>

#include "protocol/blob.hpp"
#include "protocol/item_blob.hpp"

namespace ulno_protocol::crdt_note_blob {
namespace {

using item_blob::ItemBinding;

aad::Aad key_wrap_aad(const ItemBinding& b) {
  return aad::aad_nc05_item_key_wrap(*b.items_key_id, *b.note_id);
}
aad::Aad content_aad(const ItemBinding& b) {
  return aad::aad_nc05_content_encrypt(*b.items_key_id, *b.note_id);
}

constexpr item_blob::ItemKind kNc05{"NC05", 2, blob::kMaxNoteEnvelope, key_wrap_aad, content_aad};

}  // namespace

std::expected<SecretBytes, DecodeStage> decode_crdt_note_blob_staged(
    Bytes blob, const NoteId& note_id, std::span<const std::uint8_t, 32> items_key,
    const ItemsKeyId& items_key_id) {
  auto opened = item_blob::open_item_blob(
      kNc05, blob, items_key, ItemBinding{.items_key_id = &items_key_id, .note_id = &note_id});
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->plaintext);  // the item key is wiped with `opened`
}

std::optional<SecretBytes> decode_crdt_note_blob(Bytes blob, const NoteId& note_id,
                                                 std::span<const std::uint8_t, 32> items_key,
                                                 const ItemsKeyId& items_key_id) {
  // The stage would go to the "decode_crdt_note_blob failed" diagnostic
  // event, which has no receiver in this tool.
  auto plaintext = decode_crdt_note_blob_staged(blob, note_id, items_key, items_key_id);
  if (!plaintext) return std::nullopt;
  return std::move(*plaintext);
}

}  // namespace ulno_protocol::crdt_note_blob
