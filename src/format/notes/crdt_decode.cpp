#include "format/notes/crdt_decode.hpp"

#include "ambrel/document/auto_commit.hpp"
#include "protocol/crdt_note_blob.hpp"

namespace ulno_format::notes::crdt_decode {

std::expected<ulno::base::SecretBytes, CrdtDecodeFailure> decode_note(
    ulno_protocol::Bytes document) {
  const auto no_text = std::unexpected(CrdtDecodeFailure::NoText);
  const auto cancelled = std::unexpected(CrdtDecodeFailure::Cancelled);
  using Kind = ambrel::error::AmbrelError::Kind;
  // Changes still waiting for their dependencies would be left out of the
  // document: a note read without them would lose text without a word. So
  // the load fails as soon as it finds one, before rebuilding any.
  auto doc = ambrel::AutoCommit::load(document, ambrel::WaitingChanges::Error);
  if (!doc) return doc.error().kind() == Kind::Cancelled ? cancelled : no_text;
  const auto text_obj = doc->get(ambrel::exid::ExId::root(), "text");
  if (!text_obj || !*text_obj) return no_text;
  // The text goes straight into its wiping buffer, sized once: the only
  // copy of it that the document's reading makes.
  ulno::base::SecretBytes out;
  auto read = doc->document().text_into((*text_obj)->second, doc->get_scope(std::nullopt), out);
  if (!read) return read.error().kind() == Kind::Cancelled ? cancelled : no_text;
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
