// RowBatchIter: the strict reads of OpIter::try_next_into, front to back
// over a row range, with each column read a batch of rows at a time. A
// refill takes up to kRows cells of id_actor, then as many cells of every
// other row column, each column in one tight pass over its runs
// (ColumnDataIter::next_n_into); the rows are then checked and built one by
// one from those cells. Rows and errors are those of OpIter: the cells of
// a row are checked in OpIter's column order, a column that ends early is
// MissingValue naming it at the row it lacks, and a key that does not load
// is the key error naming its row. Reading ahead has no effect of its own:
// the column bytes were checked when the columns were loaded.
//
// Successor entries are not read: each row's SuccCursors says where they
// are. After a failed read the iterator is not used again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "ambrel/operations/op_set2/columns.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/readers.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/value_iter.hpp"

namespace ambrel::op_set2::op_set::op_iter {

class RowBatchIter {
 public:
  // The rows of a batch: the cells of 64 rows of all columns take a few
  // KiB, which stay in the first-level cache while the rows are built.
  static constexpr std::size_t kRows = 64;

  // Reads rows [range.start, range.end) of `cols` (both cut to the row
  // count). Borrows `cols`, which must outlive it unchanged.
  RowBatchIter(const columns::Columns& cols, PosRange range);

  // The next row into `out` (its fields overwritten): false at the end of
  // the range; the first bad cell's error, as OpIter::try_next_into.
  std::expected<bool, ReadOpError> try_next_into(op::Op& out) {
    if (at_ == rows_ && !refill()) return false;
    const bool read =
        at_ < full_ ? read_row<false>(at_, out, err_) : read_row<true>(at_, out, err_);
    if (!read) [[unlikely]]
      return std::unexpected(err_);
    at_ += 1;
    return true;
  }

 private:
  // One column's reader and the cells of the batch read from it.
  template <class C>
  struct Lane {
    explicit Lane(Reader<C> r) : reader(std::move(r)) {}

    Reader<C> reader;
    std::array<std::optional<typename C::Value>, kRows> cells;
    std::size_t len = 0;  // cells of the batch read

    std::size_t fill(std::size_t n) {
      len = reader.next_n_into(std::span(cells.data(), n));
      return len;
    }
    // kEnds: whether the column may have ended within the batch.
    template <bool kEnds>
    bool has(std::size_t i) const noexcept {
      return !kEnds || i < len;
    }
  };

  // Reads the next batch; false when id_actor has no rows left.
  bool refill();

  // Row i of the batch into `out`, or false with the error in `err`.
  template <bool kEnds>
  bool read_row(std::size_t i, op::Op& out, ReadOpError& err);

  Lane<ActorCursor> id_actor_;
  Lane<DeltaCursor> id_counter_;
  Lane<StrCursor> key_str_;
  Lane<ActorCursor> key_actor_;
  Lane<DeltaCursor> key_ctr_;
  Lane<BooleanCursor> insert_;
  Lane<ActionCursor> action_;
  Lane<ActorCursor> obj_actor_;
  Lane<UintCursor> obj_ctr_;
  Lane<MetaCursor> value_meta_;
  Lane<BooleanCursor> expand_;
  Lane<StrCursor> mark_name_;
  Lane<UintCursor> succ_count_;
  ValueBytes values_;
  const columns::Columns* cols_;
  std::uint64_t entry_;                           // the first successor entry of the next row
  std::uint64_t pos_;                             // the row index of the batch's first row
  std::size_t at_ = 0;                            // the next row of the batch
  std::size_t rows_ = 0;                          // rows in the batch
  std::size_t full_ = 0;                          // rows of the batch every column has a cell for
  ReadOpError err_ = ReadOpError::missing_key();  // the error of a failed read
};

}  // namespace ambrel::op_set2::op_set::op_iter
