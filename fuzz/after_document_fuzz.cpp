// Fuzzes what follows a valid first chunk: a fixed document chunk (a text
// at the root key "text" made and typed "ab" by actor A1..A1, one change)
// with the input appended, loaded as a saved document. Whatever comes
// after it (change chunks, compressed changes, bundles, further document
// chunks, damaged or hostile) goes through the loader of further chunks,
// the queue's dependency order and the batch.
//
// The first input byte chooses the load option: even, a chunk that fails
// fails the load (OnPartialLoad::Error); odd, it is ignored. The rest is
// appended to the document chunk.
//
// What succeeds must hold together: under Ignore a load never fails on a
// chunk, so it fails only when the changes themselves are refused; a
// loaded document keeps the first chunk's change, and its text object, if
// still there, reads as UTF-8 and the same as of its own heads. An error
// has a text. No crash, no exit, no sanitizer report; memory stays within
// the load budget.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "platform/unicode.hpp"
#include "support/fuzz_require.hpp"

namespace {

using ulno_test::require;

// The document chunk every input follows (written by the test history
// writer: support/note_document.hpp, {.typed = "ab"}, its first change).
constexpr std::array<std::uint8_t, 196> kDocument = {
    0x85, 0x6f, 0x4a, 0x83, 0x2c, 0x12, 0xf4, 0x55, 0x00, 0xb9, 0x01, 0x03, 0x10, 0xa1, 0xa1, 0xa1,
    0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0x10, 0xb2, 0xb2,
    0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0x10, 0xc3,
    0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0x01,
    0x79, 0x8c, 0xd5, 0x2b, 0xc0, 0xac, 0x0a, 0xb0, 0x5b, 0x9a, 0xce, 0x56, 0x7b, 0x93, 0xd3, 0x0b,
    0x13, 0x3a, 0xa0, 0x80, 0xc9, 0x79, 0x8e, 0xb5, 0x9d, 0xb8, 0xe7, 0xdb, 0x9c, 0x16, 0x3d, 0x95,
    0x06, 0x01, 0x02, 0x03, 0x02, 0x13, 0x02, 0x23, 0x07, 0x40, 0x02, 0x56, 0x02, 0x0c, 0x01, 0x04,
    0x02, 0x04, 0x11, 0x04, 0x13, 0x05, 0x15, 0x08, 0x21, 0x02, 0x23, 0x02, 0x34, 0x02, 0x42, 0x04,
    0x56, 0x04, 0x57, 0x02, 0x80, 0x01, 0x02, 0x7f, 0x00, 0x7f, 0x01, 0x7f, 0x03, 0x7f, 0x80, 0xd0,
    0x95, 0xff, 0xbc, 0x31, 0x7f, 0x00, 0x7f, 0x07, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x02, 0x01,
    0x00, 0x02, 0x7f, 0x00, 0x00, 0x01, 0x7e, 0x00, 0x02, 0x7f, 0x04, 0x74, 0x65, 0x78, 0x74, 0x00,
    0x02, 0x03, 0x00, 0x03, 0x01, 0x01, 0x02, 0x7f, 0x04, 0x02, 0x01, 0x7f, 0x00, 0x02, 0x16, 0x61,
    0x62, 0x03, 0x00, 0x00,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes(kDocument.begin(), kDocument.end());
  bytes.insert(bytes.end(), data + 1, data + size);
  const ambrel::LoadOptions options{.on_partial_load = (data[0] & 1) != 0
                                                           ? ambrel::OnPartialLoad::Ignore
                                                           : ambrel::OnPartialLoad::Error};
  auto doc = ambrel::Ambrel::load_with_options(bytes, options);
  if (!doc) {
    require(!doc.error().message().empty());
    require(doc.error().kind() != ambrel::error::AmbrelError::Kind::Load ||
            options.on_partial_load == ambrel::OnPartialLoad::Error);
    return 0;
  }
  require(doc->change_graph().len() >= 1);
  const ambrel::exid::ExId text_obj(1, ambrel::types::ActorId(std::vector<std::uint8_t>(16, 0xa1)),
                                    0);
  const auto text = doc->text_for(text_obj, std::nullopt);
  if (!text) return 0;
  require(ulno::platform::is_valid_utf8(*text));
  const auto heads = doc->get_heads();
  const auto then = doc->text_for(text_obj, doc->change_graph().clock_for_heads(heads));
  require(then.has_value() && *then == *text);
  return 0;
}
