#include "format/notes/decode.hpp"

#include <new>
#include <stdexcept>

#include "base/bytes.hpp"
#include "format/notes/crdt_decode.hpp"
#include "protocol/blob.hpp"

namespace ulno_format::notes::decode {

namespace {

std::expected<ulno::base::SecretBytes, NoteDecodeFailure> decode_either(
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

}  // namespace

std::expected<ulno::base::SecretBytes, NoteDecodeFailure> decode_note_any(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id) {
  // A note whose load needs more memory than the process can have (the
  // load budget lets a note hold up to its ceiling, which an address-space
  // limit can be under) fails alone, like any note that does not decode.
  // Everything the failed load held is released (and wiped) as the
  // exception passes. A vector asked for more than it can ever hold throws
  // length_error: the same failure.
  try {
    return decode_either(blob, note_id, items_key, items_key_id);
  } catch (const std::bad_alloc&) {
    return std::unexpected(NoteDecodeFailure::Undecodable);
  } catch (const std::length_error&) {
    return std::unexpected(NoteDecodeFailure::Undecodable);
  }
}

}  // namespace ulno_format::notes::decode
