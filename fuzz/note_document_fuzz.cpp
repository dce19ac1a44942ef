// Fuzzes the road of a protocol 0.2 note below its envelope, as the note
// decoder walks it: the saved document loaded (AutoCommit::load), the value
// at the root key "text" read, and the text of whatever id that gives read
// in the current read scope.
//
// The first input byte chooses how the rest is handed over:
//   even  as it is, a saved document of any chunks
//   odd   as the body of a document chunk, behind a header with its length
//         and the checksum of its hash, so that mutations of the body reach
//         the rebuild and the reads instead of failing the checksum
//
// Each step ends in a value or an error with a text. What succeeds must
// hold together: a loaded document whose first chunk is not a document
// chunk has no queued changes (their dependencies would fail the load), a
// text object's text is UTF-8 and reads the same as of the document's own
// heads (the scanning form of visibility against the index columns), and a
// scalar at "text" is not an object. A document that loads is loaded
// again with its strings turned into text objects and an active patch log
// (in the encoding that input byte's next bits choose): that load, which
// commits a change of its own and logs the whole state, ends in a document
// or an error with a text as well. No crash, no exit, no sanitizer report;
// memory stays within the load budget.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ambrel/document/auto_commit.hpp"
#include "ambrel/document/load_options.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/storage_format/storage/chunk/header.hpp"
#include "platform/crypto.hpp"
#include "platform/unicode.hpp"
#include "support/fuzz_require.hpp"

namespace {

using ulno_test::require;

// `body` behind a document chunk header whose checksum matches its hash.
std::vector<std::uint8_t> document_chunk(std::span<const std::uint8_t> body) {
  ambrel::storage::chunk::Header h;
  h.chunk_type = ambrel::storage::chunk::ChunkType::Document;
  h.data_len = body.size();
  std::vector<std::uint8_t> out;
  h.write(out);
  out.insert(out.end(), body.begin(), body.end());
  // The hash covers the type byte, the length and the body: all after the
  // magic and the checksum.
  constexpr std::size_t kChecksumAt = 4;
  const auto hash = ulno::platform::sha256(std::span(out).subspan(kChecksumAt + 4));
  for (std::size_t i = 0; i < 4; ++i) out[kChecksumAt + i] = hash[i];
  return out;
}

void read_text(const ambrel::AutoCommit& doc) {
  const auto found = doc.get(ambrel::exid::ExId::root(), "text");
  if (!found) {
    require(!found.error().message().empty());
    return;
  }
  if (!*found) return;
  const auto& [value, id] = **found;
  const auto text = doc.document().text_for(id, doc.get_scope(std::nullopt));
  if (!value.is_object()) {
    require(!text.has_value() && text.error().message() == "id was not an object id");
    return;
  }
  require(text.has_value());
  require(ulno::platform::is_valid_utf8(*text));
  const auto heads = doc.document().get_heads();
  const auto then = doc.document().text_for(id, doc.get_scope(std::span(heads)));
  require(then.has_value() && *then == *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> wrapped;
  if ((data[0] & 1) != 0) wrapped = document_chunk(rest);
  const auto bytes = (data[0] & 1) != 0 ? std::span<const std::uint8_t>(wrapped) : rest;
  auto doc = ambrel::AutoCommit::load(bytes);
  if (!doc) {
    require(!doc.error().message().empty());
    return 0;
  }
  const bool document_first = bytes.size() > 8 && bytes[8] == 0;  // the first chunk's type
  require(document_first || doc->document().change_queue().empty());
  read_text(*doc);

  constexpr ambrel::types::TextEncoding kEncodings[] = {
      ambrel::types::TextEncoding::UnicodeCodePoint, ambrel::types::TextEncoding::Utf8CodeUnit,
      ambrel::types::TextEncoding::Utf16CodeUnit, ambrel::types::TextEncoding::GraphemeCluster};
  ambrel::patches::patch_log::PatchLog log(true);
  const ambrel::LoadOptions options{.string_migration = ambrel::StringMigration::ConvertToText,
                                    .patch_log = &log,
                                    .text_encoding = kEncodings[(data[0] >> 1) & 3]};
  const auto migrated = ambrel::Ambrel::load_with_options(bytes, options);
  if (!migrated) require(!migrated.error().message().empty());
  return 0;
}
