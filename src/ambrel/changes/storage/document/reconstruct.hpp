// Rebuilding what a document chunk stores only as metadata columns and
// operation rows: the operation set and the change graph loaded from their
// columns, one walk over the rows that sorts every op into the change that
// made it, and every change written and hashed again.
//
// These functions read a storage-format Document but need the operation
// set, the change graph and the change collector, so they sit with the
// collector, above the storage format. The working document itself is
// assembled one layer up (ambrel/reconstruct.hpp).
#pragma once

#include <expected>
#include <vector>

#include "ambrel/changes/change_graph.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/document/reconstruct_error.hpp"
#include "ambrel/storage_format/storage/load/verification_mode.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::storage::document {

// The operation set, with its indexes installed, and the finished change
// graph of a document chunk: everything of the working document but the
// document object.
struct ReconstructedParts {
  op_set2::op_set::OpSet op_set;
  change_graph::ChangeGraph graph;
};

// The operation set loaded in `encoding`, the change graph loaded, one walk
// over every row that builds the indexes and routes every op to its change,
// every change rebuilt and hashed, and with Check the stored heads compared
// with the derived ones (equal only when the stored heads are exactly the
// derived heads, ascending, each once). Errors:
//   PackErr, OutOfMemory  the operation columns (op_set/load.hpp)
//   the change graph's    its change columns (change_graph/cols.hpp)
//   OutOfMemory           the collector's records past the load budget
//   ReadOpErr             a row that does not read or breaks the order;
//                         Cancelled once the process's cancel flag is seen
//                         raised (platform/cancel.hpp), also at the end
//   InvalidOp             an Increment whose value is not an integer (its
//                         change could not be read back)
//   InvalidChanges        a change that cannot be rebuilt (collector)
//   MismatchingHeads      with Check, heads that differ
// Nothing of a failed reconstruction is kept.
std::expected<ReconstructedParts, ReconstructError> reconstruct_parts(const Document& doc,
                                                                      load::VerificationMode mode,
                                                                      types::TextEncoding encoding);

// The rebuilt changes alone, in change order: the same steps without the
// indexes, the heads check or the change graph.
std::expected<std::vector<ambrel::change::Change>, ReconstructError> reconstruct_changes(
    const Document& doc, types::TextEncoding encoding);

}  // namespace ambrel::storage::document
