// Protocol 0.2 notes: the NC05 blob opens to a saved document, whose root key
// "text" holds the note's text object.
#pragma once

#include <cstdint>
#include <expected>

#include "protocol/types.hpp"

namespace ulno_format::notes::crdt_decode {

enum class CrdtDecodeFailure : std::uint8_t {
  NotOpened = 0,  // the blob did not open
  NoText = 1,     // the document yielded no text
  Cancelled = 2,  // the load stopped: the process was asked to stop (platform/cancel.hpp)
};

std::expected<ulno::base::SecretBytes, CrdtDecodeFailure> decode_note_blob(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id);

// The text of the object at the saved document's root key "text"; NoText
// when the document does not load, holds changes still waiting for their
// dependencies, has no visible value at "text", or holds there a value that
// is not an object; Cancelled when the load was cancelled.
std::expected<ulno::base::SecretBytes, CrdtDecodeFailure> decode_note(
    ulno_protocol::Bytes document);

}  // namespace ulno_format::notes::crdt_decode
