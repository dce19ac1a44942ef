// ColumnDataIter: reads a range of positions of one column front to back,
// item by item or run by run, and skips forward by items, by accumulated
// weight, or to the items equal to a value in a sorted column.
//
// It reads one slab at a time through a RunIter and finds other slabs
// through the column's span tree: a skip inside the current slab makes no
// tree search, a longer skip makes one (by position or by accumulated
// weight). Nothing is decoded ahead of time and no operation allocates.
//
// State: `runs_` reads the current slab; `run_` is the run being handed out
// (its count is what is still to come of it, and is already deducted from
// `runs_`); `slabs_` stands just after the current slab, so its weight is
// that of every slab up to and including the current one. The items from
// `pos_` to the end of the current slab are those left in `run_` followed
// by those left in `runs_`.
//
// Positions only grow. `pos_` may pass `max_` (a skip by weight can); pos()
// is the position clamped to `max_`, and once it reaches `max_` every
// operation hands out nothing until shift_next sets a later end.
//
// Lifetime: the iterator borrows the tree and its slabs, and text values it
// hands out are views into slab bytes. The tree must outlive the iterator
// and must not change while it is in use.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/column_tree.hpp"
#include "tressel/cursor.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"
#include "tressel/run_iter.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/tree.hpp"

namespace tressel::column_iter {

using aggregate::Acc;

// A half-open range of column positions.
struct PosRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const PosRange&, const PosRange&) = default;
};

// The column order of an optional value: null before every value.
template <pack::Packable T>
std::strong_ordering compare_items(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return a.has_value() <=> b.has_value();
  return pack::Pack<T>::compare(*a, *b);
}

template <cursor::ColumnCursor C>
class ColumnDataIter {
 public:
  using T = typename C::Value;
  // One item: the value, or absent for a null.
  using Item = std::optional<T>;
  using Tree = column_tree::Tree<C>;

  // An iterator without a column: hands out nothing.
  ColumnDataIter() = default;

  // Reads positions [pos, max) of the column held by `tree`. A pos past the
  // column's end leaves nothing to read. REQUIRES: tree is not empty.
  ColumnDataIter(const Tree* tree, std::uint64_t pos, std::uint64_t max, std::uint64_t counter)
      : tree_(tree), counter_(counter), max_(max) {
    jump_to_pos(pos);
  }

  // The clamped position: the position of the next item, at most the end.
  std::uint64_t pos() const noexcept { return pos_ < max_ ? pos_ : max_; }
  std::uint64_t end() const noexcept { return max_; }
  std::uint64_t counter() const noexcept { return counter_; }

  // The accumulated weight of every item before the (unclamped) position.
  Acc current_acc() const noexcept {
    const Acc upto = slabs_.weight().acc;
    const Acc left = runs_.acc_left() + run_weight(run_);
    return upto > left ? upto - left : 0;
  }

  // The next item; nothing at the end of the range or of the column.
  std::optional<Item> next() {
    if (pos_ >= max_) return std::nullopt;
    if ((!run_ || run_->count == 0) && !refill_run()) return std::nullopt;
    run_->count -= 1;
    pos_ += 1;
    return C::item(*run_, runs_.cursor());
  }

  // next() into `out`: false, leaving `out` alone, at the end of the range
  // or of the column. (No optional of an optional is built, which keeps hot
  // loops that read many columns in step cheap.)
  bool next_into(Item& out) {
    if (pos_ >= max_) return false;
    if ((!run_ || run_->count == 0) && !refill_run()) return false;
    run_->count -= 1;
    pos_ += 1;
    out = C::item(*run_, runs_.cursor());
    return true;
  }

  // Up to out.size() items into out, as that many calls of next_into would
  // hand them out: the number written, fewer only at the end of the range
  // or of the column. Readers of many columns in step fill a few rows of
  // each column this way and then take them row by row.
  std::size_t next_n_into(std::span<Item> out) {
    std::size_t k = 0;
    while (k < out.size() && pos_ < max_) {
      if ((!run_ || run_->count == 0) && !refill_run()) break;
      std::uint64_t take = run_->count;
      const std::uint64_t room = std::min<std::uint64_t>(out.size() - k, max_ - pos_);
      if (take > room) take = room;
      C::items(*run_, runs_.cursor(), out.data() + k, take);
      run_->count -= take;
      pos_ += take;
      k += static_cast<std::size_t>(take);
    }
    return k;
  }

  // Skips n items and hands out the one after them. When the range ends
  // first, the rest of the range is consumed and nothing is handed out.
  std::optional<Item> nth(std::uint64_t n) {
    if (pos_ >= max_) return std::nullopt;
    if (n == 0) return next();
    const bool past_end = n >= max_ - pos_;
    const std::uint64_t k = past_end ? max_ - pos_ - 1 : n;
    const std::uint64_t target = pos_ + k;
    std::optional<Item> item;
    if (target < slabs_.weight().pos) {
      const std::uint64_t held = run_ ? run_->count : 0;
      if (held > k) {
        run_->count -= k + 1;
        pos_ = target + 1;
        item = C::item(*run_, runs_.cursor());
      } else {
        if (k == held) {
          pos_ += held;
          run_.reset();
        } else {
          pos_ = target;
          run_ = runs_.sub_advance(k - held);
        }
        item = next();
      }
    } else {
      if (tree_ == nullptr) return std::nullopt;
      jump_to_pos(target);
      item = next();
    }
    if (past_end) return std::nullopt;
    return item;
  }

  // The next run, cut at the end of the range (the cut-off rest stays held
  // and is handed out by nothing until the end moves).
  std::optional<Run<T>> next_run() {
    while (pos_ < max_) {
      std::optional<Run<T>> r = std::exchange(run_, std::nullopt);
      if (!r) {
        r = next_slab_run();
        if (!r) return std::nullopt;
      }
      if (r->count == 0) continue;
      const std::uint64_t room = max_ - pos_;
      if (r->count <= room) {
        pos_ += r->count;
        return r;
      }
      run_ = Run<T>{r->count - room, r->value};
      r->count = room;
      pos_ = max_;
      return r;
    }
    return std::nullopt;
  }

  // Hands f (called as f(const Run<T>&)) every run that next_run would, to
  // the end of the range, and leaves the iterator as those calls would. A
  // slab that ends within the range is read through RunIter::for_each.
  // f must not use the iterator; once f throws, the iterator is spent.
  template <class F>
  void for_each_run(F&& f) {
    for (;;) {
      if (!run_ && pos_ < max_ && slabs_.weight().pos <= max_) {
        runs_.for_each([&](const Run<T>& r) {
          pos_ += r.count;
          f(r);
        });
      }
      const std::optional<Run<T>> r = next_run();
      if (!r) return;
      f(*r);
    }
  }

  // Moves past items while their summed weight stays within n: stops at the
  // item whose weight would pass it (weightless items before it are passed).
  // An amount beyond the column's total weight consumes the rest of the
  // range. Returns the number of (clamped) positions moved.
  std::uint64_t advance_acc_by(Acc n) {
    const std::uint64_t before = pos();
    const Acc at = current_acc();
    Acc target = 0;
    const bool overflow = __builtin_add_overflow(at, n, &target);
    const bool beyond = tree_ != nullptr ? overflow || target > tree_->weight().acc : target != 0;
    if (beyond) {
      if (pos_ < max_) nth(max_ - pos_);
      return pos() - before;
    }
    if (tree_ != nullptr && target >= slabs_.weight().acc) {
      // The target is reached in a later slab, unless every slab after the
      // current one is weightless and the current one is the last.
      const auto found = tree_->get_where_or_last(slab::tree::ByAcc{target});
      if (found.index >= slabs_.index()) n = enter_slab(found, target);
    }
    if (run_) {
      const aggregate::Agg w = run_->value ? pack::Pack<T>::agg(*run_->value) : 0;
      Acc total = 0;
      if (w == 0) {
        pos_ += run_->count;
        run_.reset();
      } else if (__builtin_mul_overflow(run_->count, Acc{w}, &total) || total > n) {
        const std::uint64_t k = n / w;  // below the count
        pos_ += k;
        run_->count -= k;
        return pos() - before;
      } else {
        pos_ += run_->count;
        n -= total;
        run_.reset();
      }
    }
    auto [passed, rest] = runs_.sub_advance_acc(n);
    run_ = std::move(rest);
    pos_ += passed;
    return pos() - before;
  }

  // The same for a signed 32-bit amount; a negative amount counts as 0.
  std::uint64_t advance_acc_by(std::int32_t n) {
    return advance_acc_by(static_cast<Acc>(n < 0 ? 0 : n));
  }

  // Moves to the start of the slab in which the accumulated weight passes
  // `target` (or the last slab), holding its first run whole; returns the
  // weight still to pass from there. Unlike the other operations this can
  // move backwards. Without a column, changes nothing and returns 0.
  Acc reset_iter_to_acc(Acc target) {
    if (tree_ == nullptr) return 0;
    return enter_slab(tree_->get_where_or_last(slab::tree::ByAcc{target}), target);
  }

  // For a column sorted ascending (null first) within `range`: the positions
  // in the range that hold `v` (absent: nulls). Leaves the iterator at the
  // first equal item, or else at the first greater item, at the end of the
  // range or at the end of the column, where an empty range is returned.
  // When v may lie two or more slabs ahead, it first goes down the tree to
  // the last slab in the range that begins below v (comparing the first
  // values of about log2(slabs) slabs); then it scans run by run.
  // An unsorted column gives a meaningless range, never a failure.
  // REQUIRES: range.end is not before pos().
  PosRange seek_to_value(const Item& v, PosRange range) {
    const std::uint64_t bound = range.end < max_ ? range.end : max_;
    if (range.start > pos()) nth(range.start - pos() - 1);
    if (pos_ >= bound) return {bound, bound};
    if (tree_ != nullptr && v) jump_towards(*v, bound);

    std::uint64_t end = pos_;
    std::optional<ColumnDataIter> found;
    for (;;) {
      std::optional<Run<T>> r = std::exchange(run_, std::nullopt);
      if (!r) r = next_slab_run();
      if (!r) break;
      if (r->count == 0) continue;
      const std::strong_ordering cmp = compare_items(v, r->value);
      if (cmp < 0) {
        run_ = std::move(r);
        break;
      }
      if (cmp == 0 && !found) {
        found.emplace(*this);
        found->run_ = r;
      }
      const std::uint64_t room = bound - pos_;
      if (r->count >= room) {
        end += room;
        pos_ = bound;
        run_ = Run<T>{r->count - room, r->value};
        break;
      }
      pos_ += r->count;
      end += r->count;
    }
    if (found) *this = std::move(*found);
    const std::uint64_t start = pos_;
    return {start < bound ? start : bound, end < bound ? end : bound};
  }

  // Sets the end to range.end and hands out the item at range.start.
  // REQUIRES: range.start is not before the (unclamped) position.
  std::optional<Item> shift_next(PosRange range) {
    ULNO_ASSERT(range.start >= pos_, "assertion failed: range.start >= self.pos");
    max_ = range.end;
    return nth(range.start - pos_);
  }

  // Makes `end` the end of the range, as a reader moving on to a later
  // range does; the position stays.
  void set_end(std::uint64_t end) noexcept { max_ = end; }

  // Moves so that the next item is the one at `target`.
  // REQUIRES: target >= pos().
  void advance_to(std::uint64_t target) {
    const std::uint64_t p = pos();
    ULNO_ASSERT(target >= p, "assertion failed: target >= self.pos()");
    if (target > p) nth(target - p - 1);
  }

 private:
  using Element = column_tree::Element<C>;
  using Cursor = slab::tree::SubCursor<Element, column_tree::Weight<C>>;

  static Acc run_weight(const std::optional<Run<T>>& r) noexcept {
    if (!r || !r->value) return 0;
    return r->count * static_cast<Acc>(pack::Pack<T>::agg(*r->value));
  }

  // run_ = next_slab_run(), the run written into run_ field by field: a
  // whole optional run built on the stack and copied stalls the processor
  // (its parts are stored apart and loaded as one) once per run read, and
  // the row readers read a run for nearly every item. False at the column's
  // end, run_ then empty.
  bool refill_run() {
    for (;;) {
      if (std::optional<Run<T>> r = runs_.next()) {
        if (!run_) run_.emplace();
        run_->count = r->count;
        if (r->value) {
          run_->value = std::move(*r->value);
        } else {
          run_->value.reset();
        }
        return true;
      }
      const Element* s = slabs_.next();
      if (s == nullptr) {
        run_.reset();
        return false;
      }
      runs_ = run_iter::RunIter<C>(*s);
    }
  }

  // The next run of the current slab, else the first run of the next slab
  // that has one; none at the column's end (the held run is left alone).
  std::optional<Run<T>> next_slab_run() {
    for (;;) {
      if (std::optional<Run<T>> r = runs_.next()) return r;
      const Element* s = slabs_.next();
      if (s == nullptr) return std::nullopt;
      runs_ = run_iter::RunIter<C>(*s);
    }
  }

  // Reads the slab of `found` from its start; `slabs_` stands after it.
  void open_slab(const Cursor& found) {
    runs_ = run_iter::RunIter<C>(*found.element);
    slabs_ = tree_->iter_after(found);
    pos_ = found.weight.pos;
  }

  // Positions the iterator at column position p (past the end: at the end
  // of the last slab, with nothing held).
  void jump_to_pos(std::uint64_t p) {
    const Cursor found = tree_->get_where_or_last(slab::tree::ByPos{p});
    open_slab(found);
    run_ = runs_.sub_advance(p - found.weight.pos);
    pos_ = p;
  }

  // At the start of the slab of `found`, its first run held whole; the
  // weight from there to `target`.
  Acc enter_slab(const Cursor& found, Acc target) {
    open_slab(found);
    run_ = runs_.next();
    return target > found.weight.acc ? target - found.weight.acc : 0;
  }

  // True when slab s begins with nulls or with a value below v.
  static bool begins_below(const slab::Slab& s, const T& v) {
    const auto first = cursor::first_value<C>(s);
    return !first || pack::Pack<T>::compare(*first, v) < 0;
  }

  // The slab jump of seek_to_value: when v may lie two or more slabs ahead,
  // moves to the start of the last slab before the one holding `bound`
  // whose first value is null or below v. Slabs before it hold only items
  // below v.
  void jump_towards(const T& v, std::uint64_t bound) {
    const std::size_t next = slabs_.index();
    const Element* probe = tree_->get(next + 1);
    if (probe == nullptr) return;
    if (const auto first = cursor::first_value<C>(*probe);
        first && pack::Pack<T>::compare(*first, v) > 0)
      return;  // v lies in the current or the next slab, or nowhere
    const std::size_t lo = next - 1;
    const std::size_t hi = tree_->get_where_or_last(slab::tree::ByPos{bound}).index;
    ULNO_ASSERT(lo <= hi, "assertion failed: start <= end");
    if (hi < lo + 2) return;
    const std::optional<std::size_t> target = last_below(*tree_->root_node(), 0, lo, hi, v);
    if (!target) return;
    const std::optional<Cursor> found = tree_->get_cursor(*target);
    ULNO_ASSERT(found.has_value(), "seek_to_value: slab index past the tree");
    ULNO_ASSERT(found->weight.pos < max_, "assertion failed: pos < max");
    open_slab(*found);
    run_ = runs_.next();
  }

  // The index of the last slab with index strictly between lo and hi that
  // begins below v, searched down from `node`, whose subtree starts at slab
  // index `start`: a binary search over each node's slabs in the window,
  // going down into the one child that can hold a later answer. Absent when
  // there is none. REQUIRES: the first values of the slabs in the window
  // ascend (null first).
  static std::optional<std::size_t> last_below(const typename Tree::Node& node, std::size_t start,
                                               std::size_t lo, std::size_t hi, const T& v) {
    if (start + node.length <= lo + 1 || start >= hi) return std::nullopt;
    const std::size_t size = node.elements.size();
    // Slab index of each element of the node.
    std::array<std::size_t, slab::tree::kMaxElements> index;
    std::size_t at = start;
    for (std::size_t k = 0; k < size; ++k) {
      if (!node.is_leaf()) at += node.children[k].length;
      index[k] = at++;
    }
    std::size_t first = 0;  // the node's elements in the window: [first, last)
    while (first < size && index[first] <= lo) ++first;
    std::size_t last = first;
    while (last < size && index[last] < hi) ++last;
    std::size_t l = first;  // elements before l begin below v, from r on not
    std::size_t r = last;
    while (l < r) {
      const std::size_t m = l + (r - l) / 2;
      if (begins_below(node.elements[m], v)) {
        l = m + 1;
      } else {
        r = m;
      }
    }
    if (node.is_leaf()) {
      if (l == first) return std::nullopt;
      return index[l - 1];
    }
    // Child k lies between elements k - 1 and k.
    const auto child_start = [&](std::size_t k) { return k == 0 ? start : index[k - 1] + 1; };
    if (l > first) {
      if (auto later = last_below(node.children[l], child_start(l), lo, hi, v)) return later;
      return index[l - 1];
    }
    return last_below(node.children[first], child_start(first), lo, hi, v);
  }

  const Tree* tree_ = nullptr;
  run_iter::RunIter<C> runs_;
  std::optional<Run<T>> run_;
  slab::tree::SpanTreeIter<Element, column_tree::Weight<C>> slabs_;
  std::uint64_t counter_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace tressel::column_iter
