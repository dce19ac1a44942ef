// What the map diff (map_range.hpp) and the list diff (list_range.hpp)
// share: the visibility skipper over an object's rows, the value a row
// reports, and the walk that turns the rows of one key or element, visible
// in either state, into one report.
//
// One report per key or element: the group's last row visible after, when
// it has one (when rows visible only before follow it, that row is kept as
// the candidate), else its last row. Counts of the group's rows visible
// after and before decide the conflict flag; a row visible in both states
// that wins again because the row after it was removed is reported Added
// with expose set, and so is a row visible after whose id the before clock
// covers (a value hidden before and shown after).
//
// Example, one key with rows x (Kept), y (Removed) between two clocks: x is
// the candidate, y ends the group, and x is reported Added with expose set.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "ambrel/operations/iter/tools.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/operations/op_set2/op_set/visible.hpp"
#include "ambrel/values/op_set2/types/op_type.hpp"

namespace ambrel::iter::range_diff {

using op_set2::op_set::OpSet;
using op_set2::op_set::visible::VisIter;
using op_set2::types::ValueRef;
using tools::ClockRange;
using tools::DiffKind;
using tools::PosRange;

// The id, one further cell, the action and the value of each row of a
// range, read in step (the readers of MapIter and ListIter).
template <class C>
class RowCells {
 public:
  using Cell = typename op_set2::op_set::op_iter::Reader<C>::Item;
  struct Row {
    types::OpId id;
    Cell cell;
    op_set2::types::Action action;
    op_set2::types::ScalarValue value;
    std::uint64_t pos;
  };

  // Rows `range` of `set` (cut to the row count), the further cell from
  // `col`, one of its columns. `set` must outlive it, unchanged.
  RowCells(const OpSet& set, const op_set2::columns::Column<C>& col, PosRange range)
      : ids_(set.id_iter_range(range)),
        cells_(op_set2::op_set::op_iter::reader(col, range)),
        actions_(op_set2::op_set::op_iter::reader(set.cols().action, range)),
        values_(set.value_iter_range(range)) {}

  // The row n rows on; none past the end, or for a row without an action
  // or a value.
  std::optional<Row> nth(std::uint64_t n) {
    auto id = ids_.nth(n);
    auto cell = cells_.nth(n);
    auto action = actions_.nth(n);
    auto value = values_.try_nth(n);
    if (!id || !cell || !action || !*action || !value) return std::nullopt;
    return Row{*id, std::move(*cell), **action, std::move(*value), ids_.pos() - 1};
  }

  // The row at range.start, range.end the new end.
  // REQUIRES: range.start is not before the current row.
  std::optional<Row> shift_next(PosRange range) {
    auto id = ids_.shift_next(range);
    auto cell = cells_.shift_next(range);
    auto action = actions_.shift_next(range);
    auto value = values_.shift_next(range);
    if (!id || !cell || !action || !*action || !value) return std::nullopt;
    return Row{*id, std::move(*cell), **action, std::move(*value), range.start};
  }

  // The further cell's reader, past the last row read.
  const op_set2::op_set::op_iter::Reader<C>& cells() const noexcept { return cells_; }

 private:
  op_set2::op_set::op_iter::OpIdIter ids_;
  op_set2::op_set::op_iter::Reader<C> cells_;
  op_set2::op_set::op_iter::Reader<op_set2::columns::ActionCursor> actions_;
  op_set2::op_set::op_iter::ValueIter values_;
};

// The visibility of rows `range` in the states of `clocks`.
inline tools::DiffSkipper<VisIter> skipper(const OpSet& set, const ClockRange& clocks,
                                           PosRange range) {
  return tools::DiffSkipper<VisIter>::make(
      clocks, [&](const clock::Clock* c) { return VisIter(set, c, range); });
}

// The value a row reports and its increment difference n: the type of the
// object a make op makes; a Counter summed with its increments in the
// after state, n the increments after less those before; else the scalar,
// n 0.
template <class Entry>
std::pair<ValueRef, std::int64_t> value_of(const OpSet& set, const Entry& e,
                                           const ClockRange& clocks) {
  using op_set2::types::Action;
  using T = ambrel::types::ObjType;
  switch (e.action) {
    case Action::MakeMap:
      return {ValueRef{ValueRef::Object{T::Map}}, 0};
    case Action::MakeTable:
      return {ValueRef{ValueRef::Object{T::Table}}, 0};
    case Action::MakeList:
      return {ValueRef{ValueRef::Object{T::List}}, 0};
    case Action::MakeText:
      return {ValueRef{ValueRef::Object{T::Text}}, 0};
    default:
      break;
  }
  using Scalar = op_set2::types::ScalarValue;
  if (const auto* c = std::get_if<Scalar::Counter>(&e.value.v)) {
    const auto [before, after] = set.get_increment_diff_at_pos(e.pos, clocks);
    // Sums wrap at 64 bits, as counters do.
    const auto total = static_cast<std::uint64_t>(c->v) + static_cast<std::uint64_t>(after);
    const auto n = static_cast<std::uint64_t>(after) - static_cast<std::uint64_t>(before);
    return {ValueRef{ValueRef::Scalar{Scalar{Scalar::Counter{static_cast<std::int64_t>(total)}}}},
            static_cast<std::int64_t>(n)};
  }
  return {ValueRef{ValueRef::Scalar{e.value}}, 0};
}

template <class Entry>
struct Report {
  Entry entry;
  ValueRef value;
  std::int64_t n = 0;
  bool conflict = false;
  bool expose = false;
  DiffKind kind = DiffKind::Kept;
  bool candidate = false;    // the report is the candidate
  std::uint64_t before = 0;  // the group's rows visible before
};

// The report of the next group of `rows` (an Unshift over the object's
// rows); `same(a, b)` tells whether two entries are of one group. None when
// the rows are exhausted.
template <class Rows, class Same>
auto next_group(Rows& rows, const OpSet& set, const ClockRange& clocks, Same&& same)
    -> std::optional<Report<typename Rows::Diff::second_type>> {
  using Entry = typename Rows::Diff::second_type;
  std::uint64_t after = 0;
  std::uint64_t before = 0;
  bool last_kept = false;
  bool expose = false;
  std::optional<Report<Entry>> candidate;
  const ClockRange::Between* between = clocks.as_between();
  for (;;) {
    auto current = rows.next();
    if (!current) return std::nullopt;
    const DiffKind kind = current->first;
    Entry& entry = current->second;
    switch (kind) {
      case DiffKind::Kept:
        after += 1;
        before += 1;
        last_kept = true;
        expose = false;
        break;
      case DiffKind::Added:
        after += 1;
        last_kept = false;
        expose = between != nullptr && between->before.covers(entry.id);
        break;
      case DiffKind::Removed:
        before += 1;
        expose = last_kept;
        break;
    }
    auto [value, n] = value_of(set, entry, clocks);
    const bool conflict = after >= 2 && (kind != DiffKind::Kept || before <= 1);
    const auto& next = rows.peek();
    if (next && same(entry, next->second)) {
      if (kind != DiffKind::Removed && next->first == DiffKind::Removed) {
        candidate =
            Report<Entry>{std::move(entry), std::move(value), n, conflict, expose, kind, true, 0};
      }
      continue;
    }
    if (kind == DiffKind::Removed && candidate) {
      candidate->expose = candidate->expose || expose;
      if (candidate->expose && candidate->kind == DiffKind::Kept) candidate->kind = DiffKind::Added;
      candidate->before = before;
      return candidate;
    }
    return Report<Entry>{
        std::move(entry), std::move(value), n, conflict, expose, kind, false, before};
  }
}

}  // namespace ambrel::iter::range_diff
