// A verified bundle split into its changes: the change collector is set up
// from the bundle's change rows (one record each, in bundle order), fed
// every operation row, and each change is then written as a change chunk
// and hashed (ChangeCollector::unbundle). A change's dependencies are
// earlier changes of the bundle or entries of its outside dependency list.
//
// Example: a bundle of two changes where the first depends on the outside
// hash H (index 2 with n = 2) and the second on the first (index 0) gives
// two change chunks, the first listing H, the second the first's hash.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <vector>

#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/storage_format/storage/bundle/error.hpp"
#include "ambrel/storage_format/storage/bundle/storage.hpp"

namespace ambrel::storage::bundle {

// The bundle's changes in bundle order, or Unbundle holding the change
// collector's error (op_set2/change/collector/change_collector.hpp,
// unbundle). A collector that does not fit the load budget is Unbundle
// holding InvalidState.
std::expected<std::vector<ambrel::change::Change>, error::ParseError> to_changes(const Bundle& b);
// The same, each change handed to `sink` as it is written (in bundle
// order), none kept here: the records are read from the bundle's columns
// as they are needed, so the split holds little beyond the collector's
// ops. Before that, each op row that goes to a change is handed to
// `seen(record, op)`, in row order.
std::expected<void, error::ParseError> split_into(
    const Bundle& b, op_set2::change::collector::UnbundleSink& sink,
    const std::function<void(std::size_t, const op_set2::op::OpBuilder&)>& seen);

}  // namespace ambrel::storage::bundle
