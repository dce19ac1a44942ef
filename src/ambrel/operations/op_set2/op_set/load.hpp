// Loading a document's operation set whole: the columns of a parsed
// document chunk, the memory budget, the load walk (load_walk.hpp) feeding
// the index builder (index.hpp), and the indexes installed. The operation
// set this returns is complete: every row has been read once and checked,
// and later reads trust them.
#pragma once

#include <expected>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/operations/op_set2/op_set/index.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/document/reconstruct_error.hpp"

namespace ambrel::op_set2::op_set {

// Feeds the load walk's rows and successor entries to an index builder.
struct IndexFeed {
  index::IndexBuilder* builder;
  void row(const op::Op& op, bool new_group) {
    if (new_group) builder->close_group();
    builder->process_op(op);
  }
  void succ(types::OpId, bool is_counter, types::OpId id) { builder->process_succ(is_counter, id); }
};

// The operation set of `doc` without its indexes, its rows and successor
// entries priced against the load budget, before the load walk. Failures:
// PackErr and OutOfMemory as below.
std::expected<OpSet, storage::document::ReconstructError> load_columns(
    const storage::document::Document& doc, ambrel::types::TextEncoding encoding);

// The operation set of `doc` with its indexes. Failures, each leaving
// nothing behind: a column that does not load or has the wrong length
// (PackErr); rows and successor entries past the load budget for the
// document's byte length (OutOfMemory, before any row is read); a row that
// does not read or breaks the row order (ReadOpErr).
std::expected<OpSet, storage::document::ReconstructError> load_indexed(
    const storage::document::Document& doc, ambrel::types::TextEncoding encoding);

}  // namespace ambrel::op_set2::op_set
