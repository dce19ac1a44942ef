// The successor entries of rows. A row's succ_count cell says how many
// entries it has; the entries of all rows lie back to back in succ_actor,
// succ_ctr and the `inc` index column, those of row i right after those of
// row i - 1. So the first entry of a row is the summed succ_count cells
// before it.
//
// SuccIterIter hands out, per row, a SuccCursors: the row's entry count and
// copies of the three entry readers standing at its first entry. Nothing is
// decoded until somebody walks them (SuccIncCursors, op.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ambrel/op_set2/op_set/op_iter/readers.hpp"

namespace ambrel::op_set2::op_set::op_iter {

struct SuccCursors {
  Reader<ActorCursor> actor;
  Reader<DeltaCursor> ctr;
  Reader<IntCursor> inc;
  std::uint64_t len = 0;

  std::string debug() const { return "SuccCursors { len: " + std::to_string(len) + " }"; }
};

class SuccIterIter {
 public:
  SuccIterIter(Reader<UintCursor> count, Reader<ActorCursor> actor, Reader<DeltaCursor> ctr,
               Reader<IntCursor> inc)
      : count_(std::move(count)),
        actor_(std::move(actor)),
        ctr_(std::move(ctr)),
        inc_(std::move(inc)) {}

  // The next row's entries; the end of the range or a null count is
  // MissingValue("succ_count").
  std::expected<SuccCursors, ReadOpError> try_next() {
    auto c = count_.next();
    if (!c || !*c) return std::unexpected(ReadOpError::missing_value("succ_count"));
    return take(**c);
  }

  // The entries of the row n rows on: the entry readers skip those of the
  // rows passed over in one move each.
  std::expected<SuccCursors, ReadOpError> try_nth(std::uint64_t n) {
    if (n == 0) return try_next();
    const std::uint64_t before = count_.current_acc();
    auto c = count_.nth(n);
    if (!c || !*c) return std::unexpected(ReadOpError::missing_value("succ_count"));
    const std::uint64_t skipped = count_.current_acc() - **c - before;
    skip(actor_, skipped);
    skip(ctr_, skipped);
    skip(inc_, skipped);
    return take(**c);
  }

  // The entries of the row at range.start, with range.end the new end;
  // none at the end or for a null count. REQUIRES: range.start is not
  // before the current row.
  std::optional<SuccCursors> shift_next(PosRange range) {
    auto c = count_.shift_next(range);
    if (!c || !*c) return std::nullopt;
    const std::uint64_t target = count_.current_acc() - **c;
    actor_.advance_to(target);
    ctr_.advance_to(target);
    inc_.advance_to(target);
    return take(**c);
  }

  // The readers themselves, standing at the next row's first entry.
  Reader<ActorCursor>& actor() noexcept { return actor_; }
  Reader<DeltaCursor>& ctr() noexcept { return ctr_; }
  Reader<IntCursor>& inc() noexcept { return inc_; }
  std::uint64_t pos() const noexcept { return count_.pos(); }

 private:
  SuccCursors take(std::uint64_t n) {
    SuccCursors out{actor_, ctr_, inc_, n};
    skip(actor_, n);
    skip(ctr_, n);
    skip(inc_, n);
    return out;
  }

  Reader<UintCursor> count_;
  Reader<ActorCursor> actor_;
  Reader<DeltaCursor> ctr_;
  Reader<IntCursor> inc_;
};

}  // namespace ambrel::op_set2::op_set::op_iter
