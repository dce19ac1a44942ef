// One note or snapshot blob to its Markdown text: NC05 blobs through the
// document engine, every other blob through the UL01 decoder.
#pragma once

#include <optional>

#include "protocol/types.hpp"

namespace ulno_format::notes::decode {

// The text bytes (not yet checked for UTF-8), or nullopt for any failure,
// an allocation that fails while the note is decoded included.
std::optional<ulno::base::SecretBytes> decode_note_any(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id);

}  // namespace ulno_format::notes::decode
