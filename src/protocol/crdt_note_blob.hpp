// NC05 note blobs: a saved CRDT document in the item-blob layout of blob.hpp,
// protocol 0.2 associated data.
#pragma once

#include <expected>
#include <optional>

#include "protocol/types.hpp"

namespace ulno_protocol::crdt_note_blob {

std::expected<SecretBytes, DecodeStage> decode_crdt_note_blob_staged(
    Bytes blob, const NoteId& note_id, std::span<const std::uint8_t, 32> items_key,
    const ItemsKeyId& items_key_id);
std::optional<SecretBytes> decode_crdt_note_blob(Bytes blob, const NoteId& note_id,
                                                 std::span<const std::uint8_t, 32> items_key,
                                                 const ItemsKeyId& items_key_id);

}  // namespace ulno_protocol::crdt_note_blob
