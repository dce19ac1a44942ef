// One note or snapshot blob to its Markdown text: NC05 blobs through the
// document engine, every other blob through the UL01 decoder.
#pragma once

#include <cstdint>
#include <expected>

#include "protocol/types.hpp"

namespace ulno_format::notes::decode {

enum class NoteDecodeFailure : std::uint8_t {
  Undecodable,  // any failure of the blob or its content
  Cancelled,    // a document's load stopped: the process was asked to stop
};

// The text bytes (not yet checked for UTF-8), or why there are none.
std::expected<ulno::base::SecretBytes, NoteDecodeFailure> decode_note_any(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id);

}  // namespace ulno_format::notes::decode
