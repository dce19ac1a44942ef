// Fuzzes the item-blob parser and opener of every kind with the fixed keys
// that the committed seeds are sealed with, so mutations reach the envelope
// and content stages.
#include <cstddef>
#include <cstdint>

#include "protocol/attachment_blob.hpp"
#include "protocol/blob.hpp"
#include "protocol/crdt_note_blob.hpp"
#include "support/fuzz_keys.hpp"

namespace fk = ulno_test::fuzz_keys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ulno_protocol::Bytes in(data, size);
  const ulno_protocol::Bytes content_type(
      reinterpret_cast<const std::uint8_t*>(fk::kFuzzContentType.data()),
      fk::kFuzzContentType.size());
  (void)ulno_protocol::blob::decode_note(in, fk::kFuzzNoteId, fk::kFuzzItemsKey,
                                         fk::kFuzzItemsKeyId);
  (void)ulno_protocol::crdt_note_blob::decode_crdt_note_blob(in, fk::kFuzzNoteId, fk::kFuzzItemsKey,
                                                             fk::kFuzzItemsKeyId);
  (void)ulno_protocol::attachment_blob::decode_attachment_blob(
      in, fk::kFuzzAttachmentId, content_type, fk::kFuzzItemsKey, fk::kFuzzItemsKeyId);
  return 0;
}
