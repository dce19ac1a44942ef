// UL01 note blobs: Markdown text under protocol 0.1 associated data, opened
// by the shared item-blob opener (item_blob.hpp).
#include "protocol/blob.hpp"

#include <algorithm>
#include <utility>

#include "protocol/item_blob.hpp"

namespace ulno_protocol::blob {
namespace {

using item_blob::ItemBinding;

aad::Aad key_wrap_aad(const ItemBinding& b) {
  return aad::aad_note_item_key_wrap(*b.items_key_id, *b.note_id);
}
aad::Aad content_aad(const ItemBinding& b) {
  return aad::aad_note_content_encrypt(*b.items_key_id, *b.note_id);
}

constexpr item_blob::ItemKind kUl01{"UL01", 1, kMaxNoteEnvelope, key_wrap_aad, content_aad};
static_assert(kHeaderSize == item_blob::kHeaderSize);

}  // namespace

std::expected<DecryptedNote, DecodeStage> decode_note_staged(
    Bytes blob, const NoteId& note_id, std::span<const std::uint8_t, 32> items_key,
    const ItemsKeyId& items_key_id) {
  auto opened = item_blob::open_item_blob(
      kUl01, blob, items_key, ItemBinding{.items_key_id = &items_key_id, .note_id = &note_id});
  if (!opened) return std::unexpected(opened.error());
  DecryptedNote note{std::move(opened->plaintext), {}, note_id, std::move(opened->item_key)};
  std::ranges::copy(blob.first(note.header.size()), note.header.begin());
  return note;
}

std::optional<DecryptedNote> decode_note(Bytes blob, const NoteId& note_id,
                                         std::span<const std::uint8_t, 32> items_key,
                                         const ItemsKeyId& items_key_id) {
  // The stage would go to the "decode_note failed" diagnostic event, which
  // has no receiver in this tool; callers only see that nothing opened.
  auto note = decode_note_staged(blob, note_id, items_key, items_key_id);
  if (!note) return std::nullopt;
  return std::move(*note);
}

}  // namespace ulno_protocol::blob
