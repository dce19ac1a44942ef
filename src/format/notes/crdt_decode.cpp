#include "format/notes/crdt_decode.hpp"

#include <string>

#include "ambrel/auto_commit.hpp"
#include "protocol/crdt_note_blob.hpp"

namespace ulno_format::notes::crdt_decode {

std::optional<ulno::base::SecretBytes> decode_note(ulno_protocol::Bytes document) {
  auto doc = ambrel::AutoCommit::load(document);
  if (!doc) return std::nullopt;
  // Changes still waiting for their dependencies are left out of the
  // document: a note read without them would lose text without a word.
  if (!doc->document().change_queue().empty()) return std::nullopt;
  const auto text_obj = doc->get(ambrel::exid::ExId::root(), "text");
  if (!text_obj || !*text_obj) return std::nullopt;
  auto text = doc->document().text_for((*text_obj)->second, doc->get_scope(std::nullopt));
  if (!text) return std::nullopt;
  ulno::base::SecretBytes out(ulno::base::as_bytes(*text));
  ulno::base::secure_wipe(text->data(), text->capacity());
  return out;
}

std::expected<ulno::base::SecretBytes, CrdtDecodeFailure> decode_note_blob(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id) {
  // The document bytes are wiped when they leave scope.
  const auto document =
      ulno_protocol::crdt_note_blob::decode_crdt_note_blob(blob, note_id, items_key, items_key_id);
  if (!document) return std::unexpected(CrdtDecodeFailure::NotOpened);
  auto text = decode_note(document->span());
  if (!text) return std::unexpected(CrdtDecodeFailure::NoText);
  return std::move(*text);
}

}  // namespace ulno_format::notes::crdt_decode
