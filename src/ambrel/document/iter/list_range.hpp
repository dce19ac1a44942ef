// The rows of a list object read as entries (ListIter), and the diff of a
// list between two states, or listing one state, one report per element
// (ListDiff; the group walk is range_diff.hpp's).
//
// An entry's element position is the number of insert rows up to and
// including its row, read from the `insert` column as the rows pass: the
// same for an element's insert and the ops on it, different between
// elements, whatever is visible (a running sum of widths would part two
// conflicting visible ops of one element).
//
// Reports carry the element's index in the after state: it grows by one
// with every report that is not Removed. Example, elements a b c d with b
// and c deleted between the two clocks: Kept a at 0, Removed b at 1,
// Removed c at 1, Kept d at 1.
#pragma once

#include <cstdint>
#include <optional>

#include "ambrel/document/iter/range_diff.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"

namespace ambrel::iter::list_range {

using op_set2::op_set::OpSet;
using op_set2::types::Action;
using op_set2::types::ScalarValue;
using op_set2::types::ValueRef;
using tools::ClockRange;
using tools::DiffKind;
using tools::PosRange;
using types::OpId;

// One row of a list: its value borrowed from the columns (valid while the
// operation set is unchanged).
struct ListEntry {
  ScalarValue value;
  std::uint64_t elem = 0;  // the element position
  OpId id;
  std::uint64_t pos = 0;
  Action action = Action::Set;
};

class ListIter {
 public:
  // Rows `range` of `set` (cut to the row count); `set` must outlive it.
  ListIter(const OpSet& set, PosRange range) : rows_(set, set.cols().insert, range) {}

  // The row n rows on; none past the end, or for a row without an action
  // or a value.
  std::optional<ListEntry> nth(std::uint64_t n) { return entry(rows_.nth(n)); }

  // The row at range.start, range.end the new end.
  // REQUIRES: range.start is not before the current row.
  std::optional<ListEntry> shift_next(PosRange range) { return entry(rows_.shift_next(range)); }

 private:
  using Rows = range_diff::RowCells<op_set2::columns::BooleanCursor>;

  // The insert cells passed so far count the elements up to this row.
  std::optional<ListEntry> entry(std::optional<Rows::Row> r) const {
    if (!r) return std::nullopt;
    return ListEntry{std::move(r->value), rows_.cells().current_acc(), r->id, r->pos, r->action};
  }

  Rows rows_;
};

// One changed element.
struct ListDiffItem {
  ValueRef value;
  std::int64_t n = 0;  // the counter's increments after less before
  std::uint64_t index = 0;
  OpId id;
  bool conflict = false;
  bool put = false;  // the element was there before: a put, not an insert
  bool expose = false;
  DiffKind kind = DiffKind::Kept;
};

class ListDiff {
 public:
  using Rows = tools::Unshift<ListIter, range_diff::VisIter>;

  // The diff of rows `range` of `set` between the states of `clocks`; its
  // first row is read at once. `set` must outlive it, unchanged.
  ListDiff(const OpSet& set, PosRange range, ClockRange clocks)
      : set_(&set),
        clocks_(std::move(clocks)),
        rows_(tools::DiffIter<ListIter, range_diff::VisIter>(
            ListIter(set, range), range_diff::skipper(set, clocks_, range))) {}

  // The report of the next element; none after the last.
  std::optional<ListDiffItem> next() {
    auto r = range_diff::next_group(
        rows_, *set_, clocks_,
        [](const ListEntry& a, const ListEntry& b) { return a.elem == b.elem; });
    if (!r) return std::nullopt;
    const bool put = r->candidate || (r->kind == DiffKind::Added && r->before > 0);
    ListDiffItem out{std::move(r->value), r->n, index_,    r->entry.id,
                     r->conflict,         put,  r->expose, r->kind};
    if (r->kind != DiffKind::Removed) index_ += 1;
    return out;
  }

  // Moves on to the rows of a later list object, its index from 0.
  void shift(PosRange range) {
    rows_.shift(range);
    index_ = 0;
  }

 private:
  const OpSet* set_;
  ClockRange clocks_;
  Rows rows_;
  std::uint64_t index_ = 0;
};

}  // namespace ambrel::iter::list_range
