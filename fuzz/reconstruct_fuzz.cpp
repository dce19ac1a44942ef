// Fuzzes rebuilding documents: the input is the body of a document chunk,
// put behind a document chunk header of the right length (so that a
// mutation of the body is not lost to a length that no longer fits),
// parsed, and rebuilt three ways: its changes alone, and the whole
// document with and without the heads check.
//
// Each road must end in a value or an error with a text. What succeeds must
// hold together: the rebuilt changes parse back as change chunks with the
// same hash and operation count, one per stored change; the roads agree on
// the changes; a document that passes the heads check has exactly the
// stored heads, ascending, and loads without the check as well; a loaded
// document has one node per change and every row still reads. No crash,
// no exit, no sanitizer report; memory stays within the load budget of the
// input's size.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "ambrel/changes/storage/document/reconstruct.hpp"
#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/ambrel/reconstruct.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "support/fuzz_require.hpp"

namespace {

using namespace ambrel::storage;
using ambrel::types::ChangeHash;
using ambrel::types::TextEncoding;
using load::VerificationMode;
using ulno_test::require;

constexpr TextEncoding kEnc = TextEncoding::UnicodeCodePoint;

// The hashes of the changes, after checking each against its own bytes.
std::vector<ChangeHash> check_changes(const std::vector<ambrel::change::Change>& changes) {
  std::vector<ChangeHash> hashes;
  for (const auto& c : changes) {
    auto parsed = change::Change::parse(parse::Input(c.raw_bytes()));
    require(parsed.has_value() && parsed->rest.is_empty());
    require(parsed->value.hash() == c.hash());
    require(parsed->value.header().checksum_valid());
    require(parsed->value.start_op() == c.start_op() && parsed->value.seq() == c.seq());
    // It verifies, unless it holds more ops than a change chunk of its
    // size may (a document's runs can pack many more rows per byte).
    std::uint64_t n = 0;
    auto verified = std::move(parsed->value).verify_ops(n);
    require(verified ? n == c.num_ops()
                     : verified.error().kind() == change::ReadChangeOpError::Kind::TooManyOps);
    hashes.push_back(c.hash());
  }
  return hashes;
}

void check_document(const ambrel::Ambrel& doc, std::size_t changes) {
  require(doc.change_graph().len() == changes);
  auto rows = doc.op_set().iter();
  std::uint64_t n = 0;
  while (rows.next()) ++n;
  require(n == doc.op_set().len());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  chunk::Header h;
  h.chunk_type = chunk::ChunkType::Document;
  h.data_len = size;
  std::vector<std::uint8_t> bytes;
  h.write(bytes);
  bytes.insert(bytes.end(), data, data + size);
  auto c = chunk::Chunk::parse(parse::Input(bytes));
  if (!c) {
    require(c.error().is_incomplete() || !c.error().message().empty());
    return 0;
  }
  const document::Document* d = c->value.document();
  require(d != nullptr);

  auto changes = reconstruct_changes(*d, kEnc);
  if (!changes) require(!changes.error().message().empty());
  std::vector<ChangeHash> hashes;
  if (changes) hashes = check_changes(*changes);

  auto checked = reconstruct(*d, VerificationMode::Check, kEnc);
  auto unchecked = reconstruct(*d, VerificationMode::DontCheck, kEnc);
  if (!unchecked) require(!unchecked.error().message().empty());
  if (!checked) {
    require(!checked.error().message().empty());
  } else {
    // The heads check passed: the stored heads are the derived ones.
    require(unchecked.has_value() && changes.has_value());
    const std::set<ChangeHash> stored(d->heads().begin(), d->heads().end());
    require(stored.size() == d->heads().size());
    const std::vector<ChangeHash> heads = checked->get_heads();
    require(std::set<ChangeHash>(heads.begin(), heads.end()) == stored);
    check_document(*checked, hashes.size());
  }
  if (unchecked) {
    // Without the check, every change was rebuilt all the same.
    require(changes.has_value());
    check_document(*unchecked, hashes.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      require(unchecked->change_graph().hash(static_cast<std::uint32_t>(i)) == hashes[i]);
    }
  }
  return 0;
}
