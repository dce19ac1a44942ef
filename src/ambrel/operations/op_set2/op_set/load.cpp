// Loading an operation set with its indexes.
#include "ambrel/operations/op_set2/op_set/load.hpp"

#include "ambrel/operations/op_set2/op_set/load_walk.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"

namespace ambrel::op_set2::op_set {

std::expected<OpSet, storage::document::ReconstructError> load_columns(
    const storage::document::Document& doc, ambrel::types::TextEncoding encoding) {
  using storage::document::ReconstructError;
  auto set = OpSet::load(doc, encoding);
  if (!set) return std::unexpected(ReconstructError(std::move(set).error()));
  // Rows and successor entries, the latter counted by the length of the succ_actor column, are
  // priced against the budget before the walk reads any row.
  if (!storage::load_budget::could_fit(
          storage::load_budget::kDocumentRoad,
          {.ops = set->len(), .changes = 0, .entries = set->cols().succ_actor.len()})) {
    return std::unexpected(ReconstructError::out_of_memory());
  }
  return set;
}

std::expected<OpSet, storage::document::ReconstructError> load_indexed(
    const storage::document::Document& doc, ambrel::types::TextEncoding encoding) {
  using storage::document::ReconstructError;
  auto set = load_columns(doc, encoding);
  if (!set) return set;
  index::IndexBuilder builder(encoding);
  // A failed reservation is reported as Cancelled.
  if (!builder.reserve_objects(set->cols()))
    return std::unexpected(ReconstructError(op_iter::ReadOpError::cancelled()));
  // The feed holds only a pointer to the builder, which outlives the walk.
  IndexFeed feed{&builder};
  if (auto walked = load_walk::walk(*set, feed); !walked)
    return std::unexpected(ReconstructError(std::move(walked).error()));
  // The builder is handed over only after every row has been walked and checked.
  if (auto installed = set->set_indexes(std::move(builder)); !installed)
    return std::unexpected(ReconstructError(std::move(installed).error()));
  return set;
}

}  // namespace ambrel::op_set2::op_set
