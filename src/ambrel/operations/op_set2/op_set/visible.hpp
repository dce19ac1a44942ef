// Which rows a reader sees: in the current state, or as of a clock.
//
// VisIter hands out skip counts: how many rows to pass over to reach the
// next visible row, so that a row reader driven by it decodes visible rows
// only. Without a clock it reads the `visible` index column run by run (a
// run of n visible rows is read once and handed out as n skips of 0); with a
// clock it is a ScanVisIter, which judges each row by its id, action and
// successors:
//   a row is visible at a clock when the clock covers its id, it is not an
//   Increment, and no successor that the clock covers hides it (a successor
//   that increments a counter hides nothing).
// Several rows of one key can be visible at once; all are reported.
//
// VisibleRuns hands out the rows of a range as runs that are all visible or
// all hidden, so that a reader of long texts takes whole runs at a time.
//
// VisibleOpIter reads op records and yields those visible at its clock (or
// now), counters summed as of it. FixCounters reads the visible op records
// a VisIter picks, counters summed as of the clock.
//
// All read an operation set and never change it; they move only forward.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/values/clock.hpp"

namespace ambrel::op_set2::op_set::visible {

using op_iter::PosRange;
using op_iter::Reader;

// Visibility as of a clock, one row at a time.
class ScanVisIter {
 public:
  // Rows [range.start, range.end) of `set` (cut to the row count); the clock
  // is copied.
  ScanVisIter(const OpSet& set, const clock::Clock& clock, PosRange range);

  // The rows to pass over to reach the next visible row; at the end (or at a
  // row that does not read) the rows passed so far.
  std::uint64_t next();

  // The skip from range.start to the first visible row at or after it; none
  // when there is no row there. REQUIRES: range.start is not before the
  // current row.
  std::optional<std::uint64_t> shift_next(PosRange range);

 private:
  // Whether the row just read is visible; none when it does not read.
  std::optional<bool> row_visible(const std::optional<types::OpId>& id,
                                  const std::optional<std::optional<types::Action>>& action,
                                  const std::optional<op_iter::SuccCursors>& succ) const;

  op_iter::OpIdIter ids_;
  Reader<op_iter::ActionCursor> actions_;
  op_iter::SuccIterIter succ_;
  clock::Clock clock_;
};

class VisIter {
 public:
  // Over rows `range` of `set` (cut to the row count): the indexed form
  // without a clock, the scanning form with one.
  VisIter(const OpSet& set, const clock::Clock* clock, PosRange range);

  // The indexed form over the `top` column: only the winner of each key or
  // element (its last visible row) counts, in the current state.
  static VisIter top(const OpSet& set, PosRange range);

  // The rows to pass over to reach the next visible row. Always a number:
  // past the last visible row, the rows left (0 once none is left).
  std::uint64_t next();

  // The skip from range.start to the first visible row at or after it (0
  // when that row is visible; to the range's end when none is); none when
  // range.start is at or past the end. range.end becomes the end.
  // REQUIRES: range.start is not before the current row ("assertion failed:
  // range.start >= self.pos").
  std::optional<std::uint64_t> shift_next(PosRange range);

 private:
  struct Indexed {
    std::uint64_t remaining = 0;  // visible rows already read, not handed out
    Reader<tressel::boolean::BooleanCursor> flags;
  };
  explicit VisIter(Indexed x) : v_(std::in_place_type<Indexed>, std::move(x)) {}

  // The false and null runs up to the first run of true flags, whose other
  // rows are kept in `remaining`.
  static std::uint64_t skip_hidden(Indexed& x);

  std::variant<Indexed, ScanVisIter> v_;
};

// The rows of a range as runs of rows that are all visible or all hidden, in
// row order, judged as VisIter judges them: now, the `visible` index
// column's runs (a null cell is hidden); as of a clock, ScanVisIter's
// verdicts, a visible row at a time. A row that ScanVisIter cannot read
// counts as visible, as a reader driven by VisIter would try to read it.
class VisibleRuns {
 public:
  struct Run {
    std::uint64_t count = 0;
    bool visible = false;
  };

  // Over rows `range` of `set` (cut to the row count); the clock is copied.
  VisibleRuns(const OpSet& set, const clock::Clock* clock, PosRange range);

  // The next run (count >= 1); none past the range's last row.
  std::optional<Run> next();

 private:
  std::optional<Reader<tressel::boolean::BooleanCursor>> flags_;  // now
  std::optional<ScanVisIter> scan_;                               // as of a clock
  std::uint64_t pos_ = 0;                                         // the scan's next row
  std::uint64_t end_ = 0;
  bool visible_next_ = false;  // the scan stopped before a visible row
};

// The visible ops of a row reader, counters as of the clock.
class VisibleOpIter {
 public:
  VisibleOpIter(op_iter::OpIter ops, std::optional<clock::Clock> clock)
      : ops_(std::move(ops)), clock_(std::move(clock)) {}

  // The next op that is not an Increment and is visible at the clock (now
  // without one), its counter summed from the increments the clock covers.
  std::optional<op::Op> next();

 private:
  op_iter::OpIter ops_;
  std::optional<clock::Clock> clock_;
};

// The ops a VisIter picks from a row reader over the same rows, each
// counter summed from its increments (those the clock covers).
class FixCounters {
 public:
  FixCounters(op_iter::OpIter ops, VisIter vis, std::optional<clock::Clock> clock)
      : ops_(std::move(ops)), vis_(std::move(vis)), clock_(std::move(clock)) {}

  std::optional<op::Op> next();

 private:
  op_iter::OpIter ops_;
  VisIter vis_;
  std::optional<clock::Clock> clock_;
};

}  // namespace ambrel::op_set2::op_set::visible
