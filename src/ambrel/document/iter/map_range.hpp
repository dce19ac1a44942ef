// The rows of a map object read as entries (MapIter), and the diff of a
// map between two states, or listing one state, one report per key
// (MapDiff; the group walk is range_diff.hpp's).
//
// Example, key "k" set by op 2 and overwritten by op 3 between a clock
// covering op 2 and one covering both: row 2 is Removed, row 3 Added, and
// one report comes: k = op 3's value, kind Added, no conflict.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ambrel/document/iter/range_diff.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"

namespace ambrel::iter::map_range {

using op_set2::op_set::OpSet;
using op_set2::types::Action;
using op_set2::types::ScalarValue;
using op_set2::types::ValueRef;
using tools::ClockRange;
using tools::DiffKind;
using tools::PosRange;
using types::OpId;

// One row of a map: key and value borrowed from the columns (valid while
// the operation set is unchanged).
struct MapEntry {
  std::string_view key;
  ScalarValue value;
  OpId id;
  std::uint64_t pos = 0;
  Action action = Action::Set;
};

class MapIter {
 public:
  // Rows `range` of `set` (cut to the row count); `set` must outlive it.
  MapIter(const OpSet& set, PosRange range) : rows_(set, set.cols().key_str, range) {}

  // The row n rows on; none past the end, or for a row without a map key,
  // an action or a value.
  std::optional<MapEntry> nth(std::uint64_t n) { return entry(rows_.nth(n)); }

  // The row at range.start, range.end the new end.
  // REQUIRES: range.start is not before the current row.
  std::optional<MapEntry> shift_next(PosRange range) { return entry(rows_.shift_next(range)); }

 private:
  using Rows = range_diff::RowCells<op_set2::columns::StrCursor>;

  static std::optional<MapEntry> entry(std::optional<Rows::Row> r) {
    if (!r || !r->cell) return std::nullopt;
    return MapEntry{*r->cell, std::move(r->value), r->id, r->pos, r->action};
  }

  Rows rows_;
};

// One changed key.
struct MapDiffItem {
  std::string_view key;
  ValueRef value;
  std::int64_t n = 0;  // the counter's increments after less before
  std::uint64_t pos = 0;
  OpId id;
  bool conflict = false;
  bool expose = false;
  DiffKind kind = DiffKind::Kept;
};

class MapDiff {
 public:
  using Rows = tools::Unshift<MapIter, range_diff::VisIter>;

  // The diff of rows `range` of `set` between the states of `clocks`; its
  // first row is read at once. `set` must outlive it, unchanged.
  MapDiff(const OpSet& set, PosRange range, ClockRange clocks)
      : set_(&set),
        clocks_(std::move(clocks)),
        rows_(tools::DiffIter<MapIter, range_diff::VisIter>(
            MapIter(set, range), range_diff::skipper(set, clocks_, range))) {}

  // The report of the next key; none after the last.
  std::optional<MapDiffItem> next() {
    auto r = range_diff::next_group(
        rows_, *set_, clocks_, [](const MapEntry& a, const MapEntry& b) { return a.key == b.key; });
    if (!r) return std::nullopt;
    return MapDiffItem{r->entry.key, std::move(r->value), r->n,      r->entry.pos,
                       r->entry.id,  r->conflict,         r->expose, r->kind};
  }

  // Moves on to the rows of a later map object.
  void shift(PosRange range) { rows_.shift(range); }

 private:
  const OpSet* set_;
  ClockRange clocks_;
  Rows rows_;
};

}  // namespace ambrel::iter::map_range
