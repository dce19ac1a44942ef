// One note or snapshot blob to its Markdown text: NC05 blobs through the
// document engine, every other blob through the UL01 decoder.
#pragma once

#include <cstdint>
#include <expected>

#include "protocol/types.hpp"

namespace ulno_format::notes::decode {

enum class NoteDecodeFailure : std::uint8_t {
  Undecodable,  // any failure of the blob or its content, an allocation
                // that fails while the note is decoded included
  Cancelled,    // a document's load stopped: the process was asked to stop
};

// The text bytes, or why there are none. A UL01 note's text is not checked
// for UTF-8; an NC05 note's is UTF-8, made of the document's strings (each
// checked when the document is read) and U+FFFC.
std::expected<ulno::base::SecretBytes, NoteDecodeFailure> decode_note_any(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id);

}  // namespace ulno_format::notes::decode
