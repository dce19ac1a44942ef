// Attachment blobs ULA1 (protocol 0.1) and ULA5 (protocol 0.2), opened by the
// shared item-blob opener (item_blob.hpp). The content envelope is bound to
// the content type from the attachments catalog.
#include "protocol/attachment_blob.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "protocol/blob.hpp"
#include "protocol/item_blob.hpp"

namespace ulno_protocol::attachment_blob {
namespace {

using item_blob::ItemBinding;

// Each builder dereferences the binding's id pointers; open sets both before handing the binding
// to open_item_blob, and the ids are borrowed only for that call.
aad::Aad key_wrap_aad_v0_1(const ItemBinding& b) {
  return aad::aad_wrap_attachment_key(*b.items_key_id, *b.attachment_id);
}
aad::Aad content_aad_v0_1(const ItemBinding& b) {
  return aad::aad_encrypt_attachment(*b.items_key_id, *b.attachment_id, b.content_type);
}
aad::Aad key_wrap_aad_v0_2(const ItemBinding& b) {
  return aad::aad_wrap_attachment_key_v0_2(*b.items_key_id, *b.attachment_id);
}
aad::Aad content_aad_v0_2(const ItemBinding& b) {
  return aad::aad_encrypt_attachment_v0_2(*b.items_key_id, *b.attachment_id, b.content_type);
}

// The two kinds share the attachment envelope cap and differ in magic, the second value and which
// generation's associated-data builders bind the key wrap and the content.
constexpr item_blob::ItemKind kUla1{"ULA1", 1, blob::kMaxAttachmentEnvelope, key_wrap_aad_v0_1,
                                    content_aad_v0_1};
constexpr item_blob::ItemKind kUla5{"ULA5", 2, blob::kMaxAttachmentEnvelope, key_wrap_aad_v0_2,
                                    content_aad_v0_2};

// Only the exact "ULA5" magic selects the 0.2 path; any other bytes, short or unknown ones
// included, go down the ULA1 path and are judged there.
bool is_ula5(Bytes blob) noexcept {
  return ulno::base::has_magic(blob, "ULA5");
}

// A failure comes back as the DecodeStage from open_item_blob, unchanged; the content type is
// bound into the content envelope's associated data, so a type differing from the one used at
// encryption fails authentication.
std::expected<SecretBytes, DecodeStage> open(const item_blob::ItemKind& kind, Bytes blob,
                                             const AttachmentId& id, Bytes content_type,
                                             std::span<const std::uint8_t, 32> items_key,
                                             const ItemsKeyId& items_key_id) {
  auto opened = item_blob::open_item_blob(
      kind, blob, items_key,
      ItemBinding{
          .items_key_id = &items_key_id, .attachment_id = &id, .content_type = content_type});
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->plaintext);  // the item key is wiped with `opened`
}

}  // namespace

// Keeps the failure stage for callers that report it, choosing the kind from the blob's magic.
std::expected<SecretBytes, DecodeStage> decode_attachment_blob_staged(
    Bytes blob, const AttachmentId& id, Bytes content_type,
    std::span<const std::uint8_t, 32> items_key, const ItemsKeyId& items_key_id) {
  return open(is_ula5(blob) ? kUla5 : kUla1, blob, id, content_type, items_key, items_key_id);
}

// A ULA5 blob goes to the 0.2 entry point, so for both generations any failure collapses to
// nullopt.
std::optional<SecretBytes> decode_attachment_blob(Bytes blob, const AttachmentId& id,
                                                  Bytes content_type,
                                                  std::span<const std::uint8_t, 32> items_key,
                                                  const ItemsKeyId& items_key_id) {
  if (is_ula5(blob)) {
    return decode_attachment_blob_v0_2(blob, id, content_type, items_key, items_key_id);
  }
  // The stage would go to the "decode_attachment_blob failed" diagnostic
  // event, which has no receiver in this tool.
  auto plaintext = open(kUla1, blob, id, content_type, items_key, items_key_id);
  if (!plaintext) return std::nullopt;
  return std::move(*plaintext);
}

// Checks no magic itself: the blob is opened under kUla5 whatever its first bytes are, leaving
// their judgement to open_item_blob.
std::optional<SecretBytes> decode_attachment_blob_v0_2(Bytes blob, const AttachmentId& id,
                                                       Bytes content_type,
                                                       std::span<const std::uint8_t, 32> items_key,
                                                       const ItemsKeyId& items_key_id) {
  auto plaintext = open(kUla5, blob, id, content_type, items_key, items_key_id);
  if (!plaintext) return std::nullopt;
  return std::move(*plaintext);
}

}  // namespace ulno_protocol::attachment_blob
