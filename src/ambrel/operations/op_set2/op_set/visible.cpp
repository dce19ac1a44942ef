// Visibility iterators and counter sums.
#include "ambrel/operations/op_set2/op_set/visible.hpp"

#include <utility>

#include "base/invariant.hpp"

namespace ambrel::op_set2::op_set::visible {

// The three readers cover the same rows, so one step of each reads the id, action and successors
// of one row, and they stay in step only while next and shift_next advance all three together.
ScanVisIter::ScanVisIter(const OpSet& set, const clock::Clock& clock, PosRange range)
    : ids_(set.id_iter_range(range)),
      actions_(op_iter::reader(set.cols().action, range)),
      succ_(set.succ_iter_range(range)),
      clock_(clock) {}

std::optional<bool> ScanVisIter::row_visible(
    const std::optional<types::OpId>& id, const std::optional<std::optional<types::Action>>& action,
    const std::optional<op_iter::SuccCursors>& succ) const {
  // A row whose id, action or successors cannot be read, or whose action cell is null, gets no
  // verdict, and the caller stops there.
  if (!id || !action || !*action || !succ) return std::nullopt;
  // Any successor the clock covers that is not an increment hides the row. This is checked before
  // the row's own id, so a covered delete makes it false even if the clock covers the row itself.
  op::SuccIncCursors entries(*succ);
  while (auto s = entries.next()) {
    if (!s->inc && clock_.covers(s->id)) return false;
  }
  // Increment rows are never visible themselves; any other row needs its own id covered by the
  // clock.
  return **action != types::Action::Increment && clock_.covers(*id);
}

// The visible row the loop stops at has already been read by all three readers. Example: hidden,
// hidden, visible returns 2, and the following call starts after that visible row.
std::uint64_t ScanVisIter::next() {
  std::uint64_t skipped = 0;
  for (;;) {
    const auto id = ids_.nth(0);
    const auto action = actions_.next();
    auto succ = succ_.try_next();
    // A successor list that fails to read is passed as none, so that row gets no verdict.
    const auto visible = row_visible(id, action, succ ? std::optional(*succ) : std::nullopt);
    if (!visible || *visible) return skipped;
    skipped += 1;
  }
}

// The row at range.start counts as the first skipped row when hidden. Example: hidden at start,
// one more hidden, then visible gives 1 + next() = 1 + 1 = 2.
std::optional<std::uint64_t> ScanVisIter::shift_next(PosRange range) {
  const auto id = ids_.shift_next(range);
  const auto action = actions_.shift_next(range);
  const auto succ = succ_.shift_next(range);
  const auto visible = row_visible(id, action, succ);
  if (!visible) return std::nullopt;
  if (*visible) return 0;
  // next() continues from the row after range.start, because all three readers have already passed
  // it.
  return 1 + next();
}

// The Indexed form starts with remaining 0, so its first next() reads the first run.
VisIter::VisIter(const OpSet& set, const clock::Clock* clock, PosRange range)
    : v_(clock != nullptr ? std::variant<Indexed, ScanVisIter>(std::in_place_type<ScanVisIter>, set,
                                                               *clock, range)
                          : std::variant<Indexed, ScanVisIter>(
                                std::in_place_type<Indexed>,
                                Indexed{0, op_iter::reader(set.cols().indexes.visible, range)})) {}

VisIter VisIter::top(const OpSet& set, PosRange range) {
  // Same Indexed form, but over the top column instead of visible; no clock can be given.
  return VisIter(Indexed{0, op_iter::reader(set.cols().indexes.top, range)});
}

// Null flags count as hidden through value_or(false). Example: runs false×3, null×1, true×4 return
// 4 and leave remaining 3. With no true run left, the rows passed are returned, so the skip runs
// to the end.
std::uint64_t VisIter::skip_hidden(Indexed& x) {
  std::uint64_t skipped = 0;
  while (auto run = x.flags.next_run()) {
    if (run->value.value_or(false) && run->count > 0) {
      x.remaining = run->count - 1;
      return skipped;
    }
    skipped += run->count;
  }
  return skipped;
}

std::uint64_t VisIter::next() {
  if (auto* scan = std::get_if<ScanVisIter>(&v_)) return scan->next();
  Indexed& x = std::get<Indexed>(v_);
  // Rows left from the last true run follow directly, so their skip is 0 and no run is read.
  if (x.remaining > 0) {
    x.remaining -= 1;
    return 0;
  }
  return skip_hidden(x);
}

std::optional<std::uint64_t> VisIter::shift_next(PosRange range) {
  if (auto* scan = std::get_if<ScanVisIter>(&v_)) return scan->shift_next(range);
  Indexed& x = std::get<Indexed>(v_);
  const auto flag = x.flags.shift_next(range);
  if (!flag) return std::nullopt;
  // Any rows counted in remaining lay before the new position, so they are dropped.
  if (flag->value_or(false)) {
    x.remaining = 0;
    return 0;
  }
  // The hidden row at range.start is the 1; skip_hidden adds the hidden rows after it.
  return skip_hidden(x) + 1;
}

VisibleRuns::VisibleRuns(const OpSet& set, const clock::Clock* clock, PosRange range) {
  const std::uint64_t len = set.len();
  // Both bounds are clamped to the row count. Example: len 5, range [3,10) gives [3,5); range
  // [7,9) gives [5,5), which yields no run.
  pos_ = range.start < len ? range.start : len;
  end_ = range.end < len ? range.end : len;
  if (end_ < pos_) end_ = pos_;
  if (clock != nullptr) {
    scan_.emplace(set, *clock, PosRange{pos_, end_});
  } else {
    flags_.emplace(op_iter::reader(set.cols().indexes.visible, PosRange{pos_, end_}));
  }
}

std::optional<VisibleRuns::Run> VisibleRuns::next() {
  if (flags_) {
    const auto run = flags_->next_run();
    if (!run) return std::nullopt;
    return Run{run->count, run->value.value_or(false)};
  }
  if (pos_ >= end_) return std::nullopt;
  // The previous call returned a hidden run, and the scan had already consumed the visible row
  // after it, so that row is reported now without scanning.
  if (std::exchange(visible_next_, false)) {
    pos_ += 1;
    return Run{1, true};
  }
  // The rows the scan passes over are hidden; the row it stops at, when
  // there is one, is visible.
  const std::uint64_t skipped = scan_->next();
  const std::uint64_t left = end_ - pos_;
  // The scan passed every row left without a visible one, so all of them form one hidden run.
  if (skipped >= left) {
    pos_ = end_;
    return Run{left, false};
  }
  if (skipped == 0) {
    pos_ += 1;
    return Run{1, true};
  }
  // Example: pos 2, end 10, skipped 3 returns Run{3,false} and sets pos 5; the next call returns
  // Run{1,true} for row 5 and sets pos 6.
  pos_ += skipped;
  visible_next_ = true;
  return Run{skipped, false};
}

std::optional<op::Op> VisibleOpIter::next() {
  // A missing clock becomes a null pointer, which scope_to_clock takes as the current state.
  const clock::Clock* clock = clock_ ? &*clock_ : nullptr;
  while (auto op = ops_.next()) {
    if (op->action == types::Action::Increment) continue;
    if (op->scope_to_clock(clock)) return op;
  }
  return std::nullopt;
}

std::optional<op::Op> FixCounters::next() {
  // The skip from vis_ is passed to nth, so ops_ passes over the hidden rows; both must start at
  // the same row to stay aligned.
  auto op = ops_.nth(vis_.next());
  if (op) op->fix_counter(clock_ ? &*clock_ : nullptr);
  return op;
}

}  // namespace ambrel::op_set2::op_set::visible
