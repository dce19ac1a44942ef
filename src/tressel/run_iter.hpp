// Iterators over encoded column bytes, reading in place through a cursor
// type (cursor.hpp) one run at a time:
//   RunIter            the runs of one slab, with the items and weight not
//                      yet handed out; skips by items or by weight
//   CursorIter         the single items of a byte range that has not been
//                      checked, handing decode errors out as items
//   RunIterWithCursor  the runs of one slab, each with the cursor after it
// Each borrows the bytes it reads and must not outlive them.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/cursor.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"

namespace tressel::run_iter {

using aggregate::Acc;
using pack::Bytes;
using pack::Pack;
using pack::PackError;

template <cursor::ColumnCursor C>
class RunIter {
 public:
  using T = typename C::Value;

  RunIter() = default;
  explicit RunIter(const slab::Slab& s)
      : bytes_(s.bytes()), cursor_(C::start_of(s)), items_left_(s.len()), acc_left_(s.acc()) {}
  explicit RunIter(slab::Slab&&) = delete;  // would view a dead slab's bytes

  // A cursor whose `pos` and `acc` sum the counts and weights of the runs it
  // has handed out, from 0, declares `kCountsRuns`; the iterator then works
  // out what is left from them instead of deducting run by run.
  static constexpr bool kLazy = requires {
    requires C::kCountsRuns;
    { C{}.acc } -> std::convertible_to<Acc>;
  };

  std::uint64_t items_left() const noexcept {
    if constexpr (kLazy) {
      return cursor_.pos >= items_left_ ? 0 : items_left_ - cursor_.pos;
    } else {
      return items_left_;
    }
  }
  Acc acc_left() const noexcept {
    if constexpr (kLazy) {
      return cursor_.acc >= acc_left_ ? 0 : acc_left_ - cursor_.acc;
    } else {
      return acc_left_;
    }
  }
  const C& cursor() const noexcept { return cursor_; }

  // The next run of count above 0; none at the end of the bytes. Its items
  // and weight are deducted before it is handed out (weight floored at 0).
  [[gnu::always_inline]] std::optional<Run<T>> next() {
    auto run = read_run();
    if constexpr (!kLazy) {
      if (!run) return run;
      items_left_ = run->count >= items_left_ ? 0 : items_left_ - run->count;
      const Acc w = weight(*run);
      acc_left_ = w >= acc_left_ ? 0 : acc_left_ - w;
    }
    return run;
  }

  // Hands f (called as f(const Run<T>&)) every run that next would, to the
  // end of the bytes, and deducts them the same way. Through the cursor's
  // own `for_each` when it has one (no Run is built per literal value).
  template <class F>
  [[gnu::always_inline]] void for_each(F&& f) {
    if constexpr (kLazy && requires { cursor_.for_each(bytes_, f); }) {
      cursor_.for_each(bytes_, f);
    } else {
      while (auto run = next()) f(std::as_const(*run));
    }
  }

  // Skips n items; the rest of the run in which the skipping ends.
  std::optional<Run<T>> sub_advance(std::uint64_t n) {
    for (;;) {
      auto run = next();
      if (!run) return run;
      if (run->count > n) {
        run->count -= n;
        return run;
      }
      n -= run->count;
    }
  }

  // Passes items while their summed weight stays within n: the number of
  // items passed and the rest of the run at whose first item the sum would
  // pass n.
  std::pair<std::uint64_t, std::optional<Run<T>>> sub_advance_acc(Acc n) {
    std::uint64_t passed = 0;
    for (;;) {
      auto run = next();
      if (!run) return {passed, std::nullopt};
      const aggregate::Agg w = run->value ? Pack<T>::agg(*run->value) : 0;
      if (w == 0) {
        passed += run->count;
        continue;
      }
      Acc total;
      if (__builtin_mul_overflow(run->count, static_cast<Acc>(w), &total) || total > n) {
        const std::uint64_t k = n / w;  // k < count
        run->count -= k;
        return {passed + k, std::move(run)};
      }
      n -= total;
      passed += run->count;
    }
  }

 private:
  // The cursor's next run. A cursor with a `read_next` (a next that skips
  // work only slab-wide reads need, such as the delta bounds) reads through
  // it: nothing here looks at more than the runs and the running value.
  [[gnu::always_inline]] std::optional<Run<T>> read_run() {
    if constexpr (requires { cursor_.read_next(bytes_); }) {
      return cursor_.read_next(bytes_);
    } else {
      return cursor_.next(bytes_);
    }
  }

  static Acc weight(const Run<T>& r) {
    if (!r.value) return 0;
    return r.count * static_cast<Acc>(Pack<T>::agg(*r.value));
  }

  Bytes bytes_;
  C cursor_{};
  std::uint64_t items_left_ = 0;  // with kLazy: the slab's count and weight
  Acc acc_left_ = 0;
};

// The items of unchecked bytes: each item is an optional value, or the
// PackError that stopped the read (the cursor does not move past it).
template <cursor::ColumnCursor C>
class CursorIter {
 public:
  using T = typename C::Value;
  using Item = std::expected<std::optional<T>, PackError>;

  explicit CursorIter(Bytes bytes) : bytes_(bytes) {}

  std::optional<Item> next() {
    if (run_ && run_->count > 0) {
      run_->count -= 1;
      return Item(C::item(*run_, cursor_));
    }
    for (;;) {
      auto r = cursor_.try_next(bytes_);
      if (!r) return Item(std::unexpected(r.error()));
      if (!*r) return std::nullopt;
      if ((*r)->count == 0) continue;
      run_ = std::move(**r);
      run_->count -= 1;
      return Item(C::item(*run_, cursor_));
    }
  }

 private:
  Bytes bytes_;
  C cursor_{};
  std::optional<Run<T>> run_;
};

// The runs of one slab, each with a copy of the cursor just after it.
template <cursor::ColumnCursor C>
class RunIterWithCursor {
 public:
  using T = typename C::Value;

  explicit RunIterWithCursor(const slab::Slab& s)
      : bytes_(s.bytes()), cursor_(C::start_of(s)), items_left_(s.len()) {}
  explicit RunIterWithCursor(slab::Slab&&) = delete;
  RunIterWithCursor(Bytes bytes, std::uint64_t len) : bytes_(bytes), items_left_(len) {}

  std::uint64_t items_left() const noexcept { return items_left_; }

  std::optional<std::pair<Run<T>, C>> next() {
    auto run = cursor_.next(bytes_);
    if (!run) return std::nullopt;
    items_left_ = run->count >= items_left_ ? 0 : items_left_ - run->count;
    return std::pair<Run<T>, C>{std::move(*run), cursor_};
  }

 private:
  Bytes bytes_;
  C cursor_{};
  std::uint64_t items_left_ = 0;
};

}  // namespace tressel::run_iter
