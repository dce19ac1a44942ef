/*
 * Rebuilds a working document from a document chunk. reconstruct_parts yields an op set and a
 * change graph, which Ambrel::from_parts takes by move; any error from the parts step is returned
 * unchanged.
 */
#include "ambrel/document/ambrel/reconstruct.hpp"

#include <utility>

#include "ambrel/changes/storage/document/reconstruct.hpp"

namespace ambrel::storage::document {

std::expected<Ambrel, ReconstructError> reconstruct(const Document& doc,
                                                    load::VerificationMode mode,
                                                    types::TextEncoding encoding) {
  auto parts = reconstruct_parts(doc, mode, encoding);
  if (!parts) return std::unexpected(std::move(parts).error());
  return Ambrel::from_parts(std::move(parts->op_set), std::move(parts->graph));
}

}  // namespace ambrel::storage::document
