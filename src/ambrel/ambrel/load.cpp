// Loading a saved document: its first chunk parsed, its checksum checked,
// and a document chunk rebuilt into the document (storage/document.hpp,
// Document::reconstruct: the operation set, the change graph, every change
// re-encoded and hashed, the heads checked).
//
// A saved document is a run of chunks, normally one document chunk. The
// other first chunks (a change, a compressed change, a bundle) and the
// chunks after the first are changes applied on top, which needs the
// application of a batch of changes: until that is built they fail the load
// with Unloaded, which says which of them was met.
#include <utility>

#include "ambrel/ambrel.hpp"
#include "ambrel/storage/chunk.hpp"
#include "ambrel/storage/document.hpp"
#include "ambrel/storage/load/error.hpp"

namespace ambrel {

namespace {

using error::AmbrelError;
using error::Unloaded;
namespace load = storage::load;

AmbrelError load_error(load::Error e) {
  return AmbrelError::load(std::move(e));
}

// What a first chunk that is not a document chunk would need.
Unloaded unloaded_first(const storage::chunk::Chunk& c) {
  if (c.change() != nullptr) return Unloaded::ChangeFirst;
  if (c.compressed() != nullptr) return Unloaded::CompressedFirst;
  return Unloaded::BundleFirst;
}

}  // namespace

std::expected<Ambrel, AmbrelError> Ambrel::load_with_options(std::span<const std::uint8_t> bytes,
                                                             const LoadOptions& options) {
  if (bytes.empty()) return make();
  auto first = storage::chunk::Chunk::parse(storage::parse::Input(bytes));
  if (!first) return std::unexpected(load_error(load::Error::parse(std::move(first).error())));
  const storage::chunk::Chunk& chunk = first->value;
  if (!chunk.checksum_valid()) return std::unexpected(load_error(load::Error::bad_checksum()));
  const storage::document::Document* doc = chunk.document();
  if (doc == nullptr) return std::unexpected(AmbrelError::unloaded(unloaded_first(chunk)));
  auto rebuilt = doc->reconstruct(options.verification_mode, options.text_encoding);
  if (!rebuilt) {
    return std::unexpected(load_error(load::Error::inflate_document(std::move(rebuilt).error())));
  }
  if (!first->rest.is_empty())
    return std::unexpected(AmbrelError::unloaded(Unloaded::AfterDocument));
  return std::move(*rebuilt);
}

}  // namespace ambrel
