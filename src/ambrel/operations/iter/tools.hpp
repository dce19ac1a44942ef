// Iterator tools for reading an object's op rows as they stand in some state
// of the document, or comparing two states row by row. The ops of one
// object lie in one contiguous range of rows; these tools pass over the
// rows that are not visible by count, never decoding them.
//
// - Shiftable: an op-row reader that can jump forward to a later row range
//   without being rebuilt (shift_next).
// - Visibility iterator: over a row range, next() answers a count k: pass
//   over k rows, the row after them is the next visible one. At the end of
//   its range it answers the number of rows left (all invisible), then 0;
//   it never reports the end itself, the paired item reader does.
//   shift_next(range) answers the invisible rows from the range's start up
//   to its first visible row (or its end), or none for an empty range.
// - SkipIter: an item reader and a visibility iterator over the same rows;
//   yields the items of the visible rows, one nth(k) jump per invisible
//   stretch, and ends when the item reader does.
// - DiffSkipper: the visibility of the same rows in two states (before and
//   after), walked in step; each answer (kind, k) says: pass over k rows and
//   report the next with kind Kept (visible in both), Added (after only) or
//   Removed (before only). A row visible in neither is never reported.
// - DiffIter: an item reader and a DiffSkipper.
// - Unshift: a DiffIter with a one-item look-ahead that can be moved on to
//   the next object's rows.
//
// Example, rows 0 to 5, visible before at rows 0 and 2, after at 0 and 5:
//   DiffSkipper answers (Kept, 0) for row 0, (Removed, 1) for row 2,
//   (Added, 2) for row 5, then (Kept, 0) with no row left for the item
//   reader.
//
// Shifting any of these back before its position is a broken invariant of
// the readers underneath ("assertion failed: range.start >= self.pos").
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "ambrel/values/clock.hpp"
#include "base/invariant.hpp"
#include "tressel/column_iter.hpp"

namespace ambrel::iter::tools {

using tressel::column_iter::PosRange;

template <class I>
concept Shiftable = requires(I& i, PosRange r) {
  {i.shift_next(r)};
};

// A reader whose nth(n) passes over n rows and yields the row after them,
// as an optional item (none past the end).
template <class I>
concept NthIter = requires(I& i, std::uint64_t n) {
  {i.nth(n)};
  {static_cast<bool>(i.nth(n))};
  {*i.nth(n)};
};

template <NthIter I>
using ItemOf = std::remove_cvref_t<decltype(*std::declval<I&>().nth(0))>;

template <class V>
concept VisibilityIter = requires(V& v, PosRange r) {
  { v.next() } -> std::convertible_to<std::uint64_t>;
  { v.shift_next(r) } -> std::convertible_to<std::optional<std::uint64_t>>;
};

enum class DiffKind : std::uint8_t { Kept = 0, Added = 1, Removed = 2 };

// Which states are compared: two clocks, or one state (no clock: the
// current one).
struct ClockRange {
  struct Between {
    clock::Clock before;
    clock::Clock after;
  };
  struct At {
    std::optional<clock::Clock> clock;
  };
  std::variant<Between, At> v;

  static ClockRange between(clock::Clock before, clock::Clock after) {
    return ClockRange{Between{std::move(before), std::move(after)}};
  }
  static ClockRange at(std::optional<clock::Clock> c) {
    // The clock is moved in only when there is one (GCC 12 warns of an
    // uninitialised read when an empty optional is moved through here).
    ClockRange r{At{}};
    if (c) std::get<At>(r.v).clock = std::move(*c);
    return r;
  }

  const Between* as_between() const noexcept { return std::get_if<Between>(&v); }
};

template <NthIter I, class V>
requires requires(V& v) {
  { v.next() } -> std::convertible_to<std::uint64_t>;
}
class SkipIter {
 public:
  SkipIter(I items, V vis) : items_(std::move(items)), vis_(std::move(vis)) {}

  // The item of the next visible row; none once the item reader ends.
  auto next() { return items_.nth(vis_.next()); }

 private:
  I items_;
  V vis_;
};

template <VisibilityIter V>
class DiffSkipper {
 public:
  // Before and after, walked in step.
  static DiffSkipper between(V before, V after) {
    return DiffSkipper(std::move(before), std::optional<V>(std::move(after)), kInStep);
  }
  // One state: every visible row is reported Added.
  static DiffSkipper single(V vis) { return DiffSkipper(std::move(vis), std::nullopt, kSingle); }

  // The skipper for `range`: make(clock) builds a visibility iterator over
  // the rows, scanning against the clock, or reading the visibility index
  // when the clock is null. Between makes two (before first, each with its
  // clock), At one.
  template <class Make>
  static DiffSkipper make(const ClockRange& range, Make&& make) {
    if (const auto* b = range.as_between()) {
      V before = make(&b->before);
      V after = make(&b->after);
      return between(std::move(before), std::move(after));
    }
    const auto& at = std::get<ClockRange::At>(range.v);
    return single(make(at.clock ? &*at.clock : nullptr));
  }

  // (kind, k): pass over k rows and report the next one with kind. Always
  // answers; the end shows in the paired item reader.
  std::pair<DiffKind, std::uint64_t> next() {
    switch (state_) {
      case kSingle:
        return {DiffKind::Added, first_.next()};
      case kInStep: {
        const std::uint64_t b = first_.next();
        return settle(b, second_->next());
      }
      case kBeforeAhead:
        return settle(pending_, second_->next());
      default: {
        const std::uint64_t b = first_.next();
        return settle(b, pending_);
      }
    }
  }

  // Moves the visibility iterators to `range` and answers its first (kind,
  // k); none when the range is empty, the state then left as it was.
  std::optional<std::pair<DiffKind, std::uint64_t>> shift(PosRange range) {
    if (state_ == kSingle) {
      const std::optional<std::uint64_t> k = first_.shift_next(range);
      if (!k) return std::nullopt;
      return std::pair{DiffKind::Added, *k};
    }
    const std::optional<std::uint64_t> b = first_.shift_next(range);
    const std::optional<std::uint64_t> a = second_->shift_next(range);
    if (!b || !a) return std::nullopt;
    return settle(*b, *a);
  }

 private:
  // States: both iterators stand at the same row; the before iterator is
  // ahead (pending_ rows from here to its next visible row); the after
  // iterator is ahead; one iterator only.
  enum State : std::uint8_t { kInStep = 0, kBeforeAhead = 1, kAfterAhead = 2, kSingle = 3 };

  DiffSkipper(V first, std::optional<V> second, State s)
      : state_(s), first_(std::move(first)), second_(std::move(second)) {}

  // b and a: the rows to pass before the next visible row of each state.
  std::pair<DiffKind, std::uint64_t> settle(std::uint64_t b, std::uint64_t a) {
    if (b == a) {
      state_ = kInStep;
      pending_ = 0;
      return {DiffKind::Kept, b};
    }
    if (b > a) {
      state_ = kBeforeAhead;
      pending_ = b - a - 1;
      return {DiffKind::Added, a};
    }
    state_ = kAfterAhead;
    pending_ = a - b - 1;
    return {DiffKind::Removed, b};
  }

  State state_;
  std::uint64_t pending_ = 0;
  V first_;                  // the before iterator, or the single one
  std::optional<V> second_;  // the after iterator
};

template <NthIter I, VisibilityIter V>
class DiffIter {
 public:
  using Item = ItemOf<I>;
  using Diff = std::pair<DiffKind, Item>;

  DiffIter(I items, DiffSkipper<V> skipper)
      : items_(std::move(items)), skipper_(std::move(skipper)) {}

  // The next row visible in either state, with its kind; none once the
  // item reader ends.
  std::optional<Diff> next() {
    const auto [kind, k] = skipper_.next();
    auto item = items_.nth(k);
    if (!item) return std::nullopt;
    return Diff{kind, std::move(*item)};
  }

  // Moves both to `range` and yields its first row visible in either state.
  std::optional<Diff> shift(PosRange range) requires Shiftable<I> {
    const auto first = skipper_.shift(range);
    if (!first) return std::nullopt;
    auto item = items_.shift_next(PosRange{range.start + first->second, range.end});
    if (!item) return std::nullopt;
    return Diff{first->first, std::move(*item)};
  }

 private:
  I items_;
  DiffSkipper<V> skipper_;
};

template <NthIter I, VisibilityIter V>
requires Shiftable<I>
class Unshift {
 public:
  using Diff = typename DiffIter<I, V>::Diff;

  // Reads the first row of `iter` into the look-ahead slot.
  explicit Unshift(DiffIter<I, V> iter) : iter_(std::move(iter)), slot_(iter_.next()) {}

  // What the slot holds, the slot refilled from the rows; none when the
  // slot was empty.
  std::optional<Diff> next() {
    if (!slot_) return std::nullopt;
    std::optional<Diff> out = std::move(slot_);
    slot_ = iter_.next();
    return out;
  }

  // What the slot holds, left there.
  const std::optional<Diff>& peek() const noexcept { return slot_; }

  // Moves on to `range` (after the rows read so far); its first row goes
  // into the slot, none for a range without rows visible in either state.
  void shift(PosRange range) { slot_ = iter_.shift(range); }

 private:
  DiffIter<I, V> iter_;
  std::optional<Diff> slot_;
};

}  // namespace ambrel::iter::tools
