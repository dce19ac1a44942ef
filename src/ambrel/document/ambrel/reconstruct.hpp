// The working document rebuilt from a document chunk: the load road of every
// saved note whose first chunk is a document chunk.
//
// The function belongs to the document chunk (namespace storage::document)
// but returns the document object, so it is declared here, in the document
// layer, above the storage format it reads.
#pragma once

#include <expected>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/document/reconstruct_error.hpp"
#include "ambrel/storage_format/storage/load/verification_mode.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::storage::document {

// The document made by Ambrel::from_parts from the parts that
// reconstruct_parts rebuilds (storage/document/reconstruct.hpp, which lists
// the checks and errors). Nothing of a failed reconstruction is kept.
std::expected<Ambrel, ReconstructError> reconstruct(const Document& doc,
                                                    load::VerificationMode mode,
                                                    types::TextEncoding encoding);

}  // namespace ambrel::storage::document
