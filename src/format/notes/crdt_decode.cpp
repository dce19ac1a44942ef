#include "format/notes/crdt_decode.hpp"

#include <string>

#include "ambrel/document/auto_commit.hpp"
#include "protocol/crdt_note_blob.hpp"

namespace ulno_format::notes::crdt_decode {

std::expected<ulno::base::SecretBytes, CrdtDecodeFailure> decode_note(
    ulno_protocol::Bytes document) {
  const auto no_text = std::unexpected(CrdtDecodeFailure::NoText);
  // Changes still waiting for their dependencies would be left out of the
  // document: a note read without them would lose text without a word. So
  // the load fails as soon as it finds one, before rebuilding any.
  auto doc = ambrel::AutoCommit::load(document, ambrel::WaitingChanges::Error);
  if (!doc) {
    if (doc.error().kind() == ambrel::error::AmbrelError::Kind::Cancelled)
      return std::unexpected(CrdtDecodeFailure::Cancelled);
    return no_text;
  }
  const auto text_obj = doc->get(ambrel::exid::ExId::root(), "text");
  if (!text_obj || !*text_obj) return no_text;
  auto text = doc->document().text_for((*text_obj)->second, doc->get_scope(std::nullopt));
  if (!text) return no_text;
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
  return decode_note(document->span());
}

}  // namespace ulno_format::notes::crdt_decode
