// Attachment blobs ULA1 (protocol 0.1) and ULA5 (0.2) in the item-blob layout
// of blob.hpp. The content envelope is bound to the attachment's content type
// from the catalog; a content type of 65,536 bytes or more cannot be bound and
// fails to open.
#pragma once

#include <expected>
#include <optional>

#include "protocol/types.hpp"

namespace ulno_protocol::attachment_blob {

// "ULA5" blobs of >= 4 bytes go to decode_attachment_blob_v0_2; every other
// blob takes the ULA1 path.
std::expected<SecretBytes, DecodeStage> decode_attachment_blob_staged(
    Bytes blob, const AttachmentId& id, Bytes content_type,
    std::span<const std::uint8_t, 32> items_key, const ItemsKeyId& items_key_id);
std::optional<SecretBytes> decode_attachment_blob(Bytes blob, const AttachmentId& id,
                                                  Bytes content_type,
                                                  std::span<const std::uint8_t, 32> items_key,
                                                  const ItemsKeyId& items_key_id);
std::optional<SecretBytes> decode_attachment_blob_v0_2(Bytes blob, const AttachmentId& id,
                                                       Bytes content_type,
                                                       std::span<const std::uint8_t, 32> items_key,
                                                       const ItemsKeyId& items_key_id);

}  // namespace ulno_protocol::attachment_blob
