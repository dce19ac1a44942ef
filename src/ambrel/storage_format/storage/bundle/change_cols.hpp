// The change columns of a bundle chunk: one row per change, read back as
// BundleChange values. Columns are known by their exact word:
//
//   word  field              encoding                  a row without a value
//   01    author             run-length actor index    ends the list of changes
//   03    seq                delta                     "missing value: seq"
//   13    start op           delta                     "missing value: start_op"
//   23    max op             delta                     "missing value: max_op"
//   33    time               delta                     0
//   45    message            run-length strings        no message
//   50    dependency count   run-length unsigned       no dependencies
//   53    dependencies       delta, every change's     "missing value: dep"
//                            list one after another
//   60    extra-bytes length run-length unsigned       0
//   67    extra bytes        raw, back to back         (a length past the
//                                                      column: "missing value:
//                                                      extra_bytes")
// A dependency below the bundle's change count n names the change at that
// position; n or more names entry (index - n) of the bundle's dependencies.
// Nothing is range-checked here: actor and dependency indexes and the order
// of start and max op are for the split into changes to judge.
//
// Example, one change by actor 0, seq 1, ops 1..2, time 0, one outside
// dependency (index 1 with n = 1), no message or extra bytes:
//   01 7F 00 | 03 7F 01 | 13 7F 01 | 23 7F 02 | 50 7F 01 | 53 7F 01
// (each column a literal of one value; absent columns are left out).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ambrel/storage_format/storage/bundle/cells.hpp"
#include "ambrel/storage_format/storage/bundle/error.hpp"
#include "ambrel/storage_format/storage/columns/raw_column.hpp"
#include "ambrel/values/op_set2/change/collector.hpp"

namespace ambrel::storage::bundle {

using columns::raw_column::RawColumn;
using columns::raw_column::RawColumns;
using parse::Bytes;
using parse::Range;

// One row of the change columns. The message and extra bytes borrow the
// chunk's bytes.
struct BundleChange {
  std::uint32_t actor = 0;  // index into the bundle's actors
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t max_op = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string_view> message;
  std::vector<std::uint64_t> deps;
  Bytes extra_bytes;

  // The change collector's record of this change, borrowing the same bytes.
  op_set2::change::collector::BuildChangeMetadata to_change_meta() const;
};

// Each change field's byte range within the change column data (empty when
// the column is absent).
struct ChangeColumns {
  Range actor, seq, start_op, max_op, time, message, dep_count, deps, extra_len, extra;

  // The fields of a column list; the first column with a word not listed
  // above is InvalidChangeColumn with that word. A word listed twice takes
  // the later column.
  static std::expected<ChangeColumns, error::ParseError> assign(std::span<const RawColumn> cols);
};

class BundleChangeIterUnverified {
 public:
  // A reader over `data`, the change column data, with the columns of
  // `cols` assigned to their fields (the failure is InvalidChangeColumn).
  // REQUIRES: every column's range lies within data (the bundle parser
  // checks it).
  static std::expected<BundleChangeIterUnverified, error::ParseError> try_new(
      const RawColumns& cols, Bytes data);
  BundleChangeIterUnverified(const ChangeColumns& c, Bytes data);

  // The next change, none after the last. The first error is returned once;
  // after it the reader yields only the end. A dependency list grows as its
  // values are read: it reads as many as the columns hold, so callers price
  // the columns before reading untrusted ones (BundleStorage::verify).
  std::expected<std::optional<BundleChange>, error::ParseError> next();
  // The same over every field of the change collector's record `out` (its
  // buffers reused, nothing allocated for a change of at most two
  // dependencies; its message and extra bytes borrowing the chunk's
  // bytes, its collector's field left 0): whether there was a change.
  std::expected<bool, error::ParseError> next_into(
      op_set2::change::collector::BuildChangeMetadata& out);

 private:
  // One row into `c` (a BundleChange or a collector's record): false at
  // the end of the list.
  template <class Out>
  std::expected<bool, error::ParseError> next_into_row(Out& c);
  template <class Out>
  std::expected<bool, error::ParseError> read_into(Out& c);

  cells::Cells<cells::ActorCursor> actor_;
  cells::Cells<cells::DeltaCursor> seq_, start_op_, max_op_, time_;
  cells::Cells<cells::StrCursor> message_;
  cells::Cells<cells::UintCursor> dep_count_;
  cells::Cells<cells::DeltaCursor> deps_;
  cells::Cells<cells::UintCursor> extra_len_;
  cells::RawCells extra_;
  bool done_ = false;
};

}  // namespace ambrel::storage::bundle
