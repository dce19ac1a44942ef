// RleState: the encoder state of run-length columns. It is fed a column's
// items in order, as chunks of n copies of one item, holds back the run it
// cannot yet close, and writes each finished run to a Writer (encoder.hpp),
// so that the output is in canonical form:
//   - n >= 2 equal neighbouring values are one repeat run (header n);
//   - neighbouring nulls are one null run (00 n);
//   - values that equal neither neighbour are collected into one literal
//     run (-k, k values); a single such value is 7F v.
// Example: 5 5 5 null null 7 8 9 -> 03 05  00 02  7D 07 08 09.
//
// States: Empty; LoneValue (one pending item, possibly null); Run (count
// copies of one item); LitRun (`values` then `current`, never a null). Only
// the pending run is held: everything before it is already in the writer.
// Values are kept as handed in; a borrowed text must outlive the state's
// next write of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/checked.hpp"
#include "base/invariant.hpp"
#include "base/small_vec.hpp"
#include "tressel/encoder.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"

namespace tressel::rle_state {

template <pack::Packable T>
class RleState {
 public:
  enum class Kind : std::uint8_t { Empty, LoneValue, Run, LitRun };

  // The states a slab splice starts from: the part of the run that holds the
  // edit point. `run` keeps the Run kind even for a count of 1 (a cut repeat
  // run), which flushes as a literal of one instead of opening a literal with
  // the next value. `continuing` is a LitRun with no values held and `current`
  // v: it continues the literal run that the writer holds open.
  static RleState lone(std::optional<T> v) {
    RleState s;
    s.kind_ = Kind::LoneValue;
    s.count_ = 1;
    s.item_ = std::move(v);
    return s;
  }
  static RleState run(std::uint64_t count, std::optional<T> v) {
    RleState s;
    s.kind_ = Kind::Run;
    s.count_ = count;
    s.item_ = std::move(v);
    return s;
  }
  static RleState continuing(T v) {
    RleState s;
    s.kind_ = Kind::LitRun;
    s.current_ = std::move(v);
    return s;
  }

  Kind kind() const noexcept { return kind_; }
  std::uint64_t count() const noexcept { return count_; }
  const std::optional<T>& item() const noexcept { return item_; }
  // LitRun only: the values collected before the current one, and the
  // current (last) value.
  std::span<const T> literal_values() const noexcept { return {values_.data(), values_.size()}; }
  const T& current() const noexcept { return current_; }

  // True when nothing but nulls, or nothing at all, is pending.
  bool holds_no_value() const noexcept {
    return kind_ == Kind::Empty || ((kind_ == Kind::LoneValue || kind_ == Kind::Run) && !item_);
  }

  // Adds `run.count` copies of run.value (nulls when absent) after the items
  // already given; writes every run this chunk finishes. Returns the count.
  // A chunk of zero items changes nothing and writes nothing.
  template <encoder::Writer<T> W>
  std::uint64_t append_chunk(W& w, const Run<T>& run) {
    const std::uint64_t n = run.count;
    if (n == 0) return 0;
    const std::optional<T>& x = run.value;
    switch (kind_) {
      case Kind::Empty:
        set_run(n, x);
        break;
      case Kind::LoneValue:
        if (same_item(x, item_)) {
          set_run(add(n, 1), x);
        } else if (item_ && x && n == 1) {
          kind_ = Kind::LitRun;
          values_.clear();
          values_.push_back(*item_);
          current_ = *x;
          item_.reset();
        } else {
          encoder::flush_run<T>(w, 1, item_);
          set_run(n, x);
        }
        break;
      case Kind::Run:
        if (same_item(x, item_)) {
          set_run(add(count_, n), x);
        } else {
          encoder::flush_run<T>(w, count_, item_);
          set_run(n, x);
        }
        break;
      case Kind::LitRun:
        if (!x) {
          write_literal_with_current(w);
          set_run(n, x);
        } else if (same_value(*x, current_)) {
          w.flush_lit_run(std::span<const T>(values_.data(), values_.size()));
          values_.clear();
          set_run(add(n, 1), x);
        } else if (n == 1) {
          values_.push_back(std::move(current_));
          current_ = *x;
        } else {
          write_literal_with_current(w);
          set_run(n, x);
        }
        break;
    }
    return n;
  }

  template <encoder::Writer<T> W>
  std::uint64_t append(W& w, std::optional<T> value) {
    return append_chunk(w, Run<T>{1, std::move(value)});
  }

  // Writes whatever is pending and leaves the state Empty.
  template <encoder::Writer<T> W>
  void flush(W& w) {
    switch (kind_) {
      case Kind::Empty:
        break;
      case Kind::LoneValue:
        encoder::flush_run<T>(w, 1, item_);
        break;
      case Kind::Run:
        encoder::flush_run<T>(w, count_, item_);
        break;
      case Kind::LitRun:
        write_literal_with_current(w);
        break;
    }
    kind_ = Kind::Empty;
    count_ = 0;
    item_.reset();
  }

 private:
  static std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    auto s = ulno::base::checked_add(a, b);
    ULNO_ASSERT(s.has_value(), "run-length state count overflow");
    return *s;
  }

  // R(m, y): LoneValue when m is 1, else Run.
  void set_run(std::uint64_t m, const std::optional<T>& y) {
    kind_ = m == 1 ? Kind::LoneValue : Kind::Run;
    count_ = m;
    item_ = y;
  }

  template <encoder::Writer<T> W>
  void write_literal_with_current(W& w) {
    values_.push_back(std::move(current_));
    w.flush_lit_run(std::span<const T>(values_.data(), values_.size()));
    values_.clear();
  }

  Kind kind_ = Kind::Empty;
  std::uint64_t count_ = 0;
  std::optional<T> item_;
  // A literal run's values: most are short, and a state is often made for
  // one short column and dropped (a small change's), so a few are inline.
  ulno::base::SmallVec<T, 8> values_;
  T current_{};
};

}  // namespace tressel::rle_state
