// The successor entries of rows. A row's succ_count cell says how many
// entries it has; the entries of all rows lie back to back in succ_actor,
// succ_ctr and the `inc` index column, those of row i right after those of
// row i - 1. So the first entry of a row is the summed succ_count cells
// before it (the accumulated weight of succ_count, a cell weighing its
// value).
//
// SuccIterIter hands out, per row, a SuccCursors: the row's entry count and
// the position of its first entry. Nothing is decoded until somebody walks
// them (SuccIncCursors, op.hpp), which opens readers over exactly those
// entries.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ambrel/operations/op_set2/op_set/op_iter/readers.hpp"

namespace ambrel::op_set2::op_set::op_iter {

struct SuccCursors {
  const columns::Columns* cols = nullptr;
  std::uint64_t first = 0;  // the position of the row's first entry
  std::uint64_t len = 0;

  // Readers over the row's entries. REQUIRES: cols is set.
  Reader<ActorCursor> actor() const { return reader(cols->succ_actor, range()); }
  Reader<DeltaCursor> ctr() const { return reader(cols->succ_ctr, range()); }
  Reader<IntCursor> inc() const { return reader(cols->indexes.inc, range()); }

  std::string debug() const { return "SuccCursors { len: " + std::to_string(len) + " }"; }

 private:
  PosRange range() const { return PosRange{first, first + len}; }
};

class SuccIterIter {
 public:
  // `count` reads the succ_count cells of the rows of `cols` to hand out.
  SuccIterIter(const columns::Columns& cols, Reader<UintCursor> count)
      : cols_(&cols), count_(std::move(count)), entry_(count_.current_acc()) {}

  // The next row's entries; the end of the range or a null count is
  // MissingValue("succ_count").
  std::expected<SuccCursors, ReadOpError> try_next() {
    SuccCursors out;
    ReadOpError err = ReadOpError::missing_value("succ_count");
    if (!next_into(out, err)) return std::unexpected(err);
    return out;
  }

  // try_next into `out`: false with the error in `err`.
  bool next_into(SuccCursors& out, ReadOpError& err) {
    std::optional<std::uint64_t> c;
    if (!count_.next_into(c) || !c) [[unlikely]] {
      err = ReadOpError::missing_value("succ_count");
      return false;
    }
    out.cols = cols_;
    out.first = entry_;
    out.len = *c;
    entry_ += *c;
    return true;
  }

  // The entries of the row n rows on: the first entry comes from the
  // counts' accumulated weight, without reading the rows passed over.
  std::expected<SuccCursors, ReadOpError> try_nth(std::uint64_t n) {
    if (n == 0) return try_next();
    auto c = count_.nth(n);
    if (!c || !*c) return std::unexpected(ReadOpError::missing_value("succ_count"));
    entry_ = count_.current_acc() - **c;
    return take(**c);
  }

  // The entries of the row at range.start, with range.end the new end;
  // none at the end or for a null count. REQUIRES: range.start is not
  // before the current row.
  std::optional<SuccCursors> shift_next(PosRange range) {
    auto c = count_.shift_next(range);
    if (!c || !*c) return std::nullopt;
    entry_ = count_.current_acc() - **c;
    return take(**c);
  }

  std::uint64_t pos() const noexcept { return count_.pos(); }

 private:
  SuccCursors take(std::uint64_t n) {
    SuccCursors out{cols_, entry_, n};
    entry_ += n;
    return out;
  }

  const columns::Columns* cols_;
  Reader<UintCursor> count_;
  std::uint64_t entry_;  // the first entry of the next row
};

}  // namespace ambrel::op_set2::op_set::op_iter
