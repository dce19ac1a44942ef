// Delta columns: signed 64-bit items stored as the run-length format
// (rle.hpp) over the differences between consecutive items.
//
// The running absolute value starts at 0. An item with a value is the
// running value plus its difference and becomes the new running value; a
// null stores no difference and leaves the running value as it is. A run of
// n differences d read after the running value a stands for a+d, ..., a+n*d.
//
//   10 11 12 13     -> differences 10 1 1 1   -> 7F 0A | 03 01
//   4 null 6        -> differences 4 null 2   -> 7F 04 | 00 01 | 7F 02
//
// Slabs hold self-contained run-length bytes; a slab's `abs` is the running
// value at its start (0 for the first). Differences weigh nothing, so every
// `acc` is 0; a slab's min and max are the least non-zero and greatest
// absolute values in 1..2^32-1 seen at the two ends of its runs.
//
// Arithmetic: the reader's running value saturates at the signed 64-bit
// bounds; the writer's differences and run products wrap. Searches for a
// value (`contains`, `_contains_range`) compute exactly in 128 bits.
//
// The change-column decoders sum a delta column item by item instead; where
// their rules differ from this cursor's is said atop run_header.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/checked.hpp"
#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/column_iter.hpp"
#include "tressel/columndata.hpp"
#include "tressel/cursor.hpp"
#include "tressel/pack.hpp"
#include "tressel/rle.hpp"
#include "tressel/rle_state.hpp"
#include "tressel/run.hpp"
#include "tressel/run_iter.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"

namespace tressel::delta {

using aggregate::Agg;
using column_iter::PosRange;
using cursor::LoadedColumn;
using pack::Bytes;
using pack::PackError;
using ulno::base::saturating_add;
using ulno::base::wrapping_add;
using ulno::base::wrapping_mul;
using ulno::base::wrapping_sub;

__extension__ typedef __int128 Wide;

// n * d for a count and a difference, wrapping.
inline std::int64_t wrapping_times(std::uint64_t n, std::int64_t d) noexcept {
  return wrapping_mul(static_cast<std::int64_t>(n), d);
}

// The encoder state: the pending differences, and the absolute value of the
// last item appended (0 at the start, unchanged by nulls).
class DeltaState {
 public:
  using Rle = rle_state::RleState<std::int64_t>;

  DeltaState() = default;
  explicit DeltaState(std::int64_t abs) : abs_(abs) {}
  // A state holding the differences `rle` holds, whose last item is abs.
  DeltaState(Rle rle, std::int64_t abs) : rle_(std::move(rle)), abs_(abs) {}

  std::int64_t abs() const noexcept { return abs_; }
  const Rle& rle() const noexcept { return rle_; }
  bool holds_no_value() const noexcept { return rle_.holds_no_value(); }

  // One item: a value's difference from the running value, or a null.
  template <encoder::Writer<std::int64_t> W>
  std::uint64_t append(W& w, std::optional<std::int64_t> value) {
    if (!value) return rle_.append_chunk(w, Run<std::int64_t>{1, std::nullopt});
    const std::int64_t d = wrapping_sub(*value, abs_);
    abs_ = *value;
    return rle_.append_chunk(w, Run<std::int64_t>{1, d});
  }

  // A run of differences, passed on unchanged; the running value moves by
  // count * difference (wrapping).
  template <encoder::Writer<std::int64_t> W>
  std::uint64_t append_chunk(W& w, const Run<std::int64_t>& run) {
    if (run.value) abs_ = wrapping_add(abs_, wrapping_times(run.count, *run.value));
    return rle_.append_chunk(w, run);
  }

  template <encoder::Writer<std::int64_t> W>
  void flush(W& w) {
    rle_.flush(w);
  }

  // The sum of the differences held and not yet written (wrapping): the
  // bytes already written reach abs() - pending_delta().
  std::int64_t pending_delta() const noexcept {
    const auto& item = rle_.item();
    switch (rle_.kind()) {
      case Rle::Kind::Empty:
        return 0;
      case Rle::Kind::LoneValue:
      case Rle::Kind::Run:
        return item ? wrapping_times(rle_.count(), *item) : 0;
      case Rle::Kind::LitRun: {
        std::int64_t sum = rle_.current();
        for (std::int64_t d : rle_.literal_values()) sum = wrapping_add(sum, d);
        return sum;
      }
    }
    return 0;
  }

  // Joins one delta slab onto what this state and the writer hold: its
  // first difference is re-based onto the running value reached so far, and
  // every run passes through the state, so runs merge across the border.
  // REQUIRES: the slab belongs to a column (its bytes decode).
  template <class W>
  void copy_slab(W& w, const slab::Slab& s);

 private:
  Rle rle_;
  std::int64_t abs_ = 0;
};

// The cursor of one delta slab: the run-length cursor over the differences,
// the running absolute value after the last run read, and the least
// non-zero and greatest weights of the absolute values seen.
class DeltaCursorInternal : public cursor::CursorBase<DeltaCursorInternal, std::int64_t> {
 public:
  using Value = std::int64_t;
  using State = DeltaState;
  using Rle = rle::RleCursor<std::int64_t, 64>;
  static constexpr std::size_t kSlabBudget = 64;

  // pos counts the items of the runs read, and differences weigh nothing
  // (run_iter.hpp).
  static constexpr bool kCountsRuns = true;
  static constexpr aggregate::Acc acc = 0;

  Rle rle;
  std::int64_t abs = 0;
  Agg min = 0;
  Agg max = 0;
  std::uint64_t pos = 0;  // items read: rle.pos, kept here for the readers

  // A cursor reading a slab from its first byte, from the slab's start value.
  static DeltaCursorInternal start_of(const slab::Slab& s) {
    DeltaCursorInternal c;
    c.abs = s.abs();
    return c;
  }

  // The absolute value of an item of a run just read, with rest.count of the
  // run's items after it: abs - rest.count * d.
  static std::optional<std::int64_t> item(const Run<std::int64_t>& rest,
                                          const DeltaCursorInternal& after) {
    if (!rest.value) return std::nullopt;
    return wrapping_sub(after.abs, wrapping_times(rest.count, *rest.value));
  }

  // The next n items of such a run: the items ending rest.count - n places
  // before abs, d apart.
  static void items(const Run<std::int64_t>& rest, const DeltaCursorInternal& after,
                    std::optional<std::int64_t>* out, std::uint64_t n) {
    if (!rest.value) {
      std::fill_n(out, n, std::nullopt);
      return;
    }
    const std::int64_t d = *rest.value;
    std::int64_t v = wrapping_sub(after.abs, wrapping_times(rest.count - 1, d));
    for (std::uint64_t i = 0; i < n; ++i) {
      out[i] = v;
      v = wrapping_add(v, d);
    }
  }

  // The next run of differences; none at the end. Moves abs to the run's
  // last item (saturating) and offers the run's two ends to min and max.
  // On error the cursor is unchanged.
  std::expected<std::optional<Run<std::int64_t>>, PackError> try_next(Bytes bytes) {
    auto r = rle.try_next(bytes);
    if (!r || !*r) return r;
    step(**r);
    return r;
  }

  // The next run of count above 0, none at the end: try_next on the
  // run-length reader's fast path, with no result wrapper built.
  // REQUIRES: the bytes decode (a decode error is a broken invariant).
  [[gnu::always_inline]] std::optional<Run<std::int64_t>> next(Bytes bytes) {
    for (;;) {
      std::optional<Run<std::int64_t>> r = rle.next_any(bytes);
      if (!r) return r;
      step(*r);  // runs of no items too, as try_next
      if (r->count > 0) return r;
    }
  }

  // next without the bounds, for readers that never look at min and max
  // (run_iter::RunIter): abs and pos move as next moves them.
  [[gnu::always_inline]] std::optional<Run<std::int64_t>> read_next(Bytes bytes) {
    for (;;) {
      std::optional<Run<std::int64_t>> r = rle.next_any(bytes);
      if (!r) return r;
      if (r->value) abs = saturating_add(abs, wrapping_times(r->count, *r->value));
      pos = rle.pos;
      if (r->count > 0) return r;
    }
  }

  // Hands f (called as f(const Run<std::int64_t>&)) every run from the
  // cursor to the end of `bytes` that read_next would, in order, abs
  // standing after each run as f sees it, through the run-length reader's
  // own for_each. Leaves abs and pos where those reads would; min and max
  // are not kept. REQUIRES: the bytes decode.
  template <class F>
  [[gnu::always_inline]] void for_each(Bytes bytes, F&& f) {
    rle.for_each(bytes, [&](const Run<std::int64_t>& r) {
      if (r.value) abs = saturating_add(abs, wrapping_times(r.count, *r.value));
      f(r);
    });
    pos = rle.pos;
  }

  // A whole column cut into slabs of about 64 input bytes: a slab ends after
  // the run that brings the input it covers to 64 bytes or more, and carries
  // the running value at its start. Every difference is given to `test`
  // (const std::int64_t& -> std::optional<std::string>); a message fails the
  // load with InvalidValue, and every run goes to test() where the test
  // takes that call (cursor.hpp). Stretches of input that hold no items never make
  // a slab of their own; the slabs are byte copies of the input, except that
  // a literal cut in two gets a header for each part and runs of no items
  // between cuts are left out.
  template <class Test>
  static std::expected<LoadedColumn, PackError> load_with(Bytes bytes, Test&& test) {
    slab::writer::SlabWriter<std::int64_t> w(kSlabBudget, true);
    DeltaCursorInternal c;
    DeltaCursorInternal last;
    for (;;) {
      auto r = c.try_next(bytes);
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      if (auto failed = cursor::check_run(test)) return std::unexpected(std::move(*failed));
      if (const auto& v = (*r)->value) {
        if (std::optional<std::string> msg = test(*v)) {
          return std::unexpected(PackError::invalid_value(std::move(*msg)));
        }
      }
      if (c.rle.offset - last.rle.offset > kSlabBudget - 1) {
        Rle::load_copy(bytes, w, last.rle, c.rle);
        w.set_abs(c.abs);
        w.manual_slab_break();  // a stretch of no items is not cut
        last = c;
      }
    }
    Rle::load_copy(bytes, w, last.rle, c.rle);
    LoadedColumn out{std::move(w).finish(), c.pos};
    compute_min_max(out.slabs);
    slab::pool_bytes(out.slabs);
    return out;
  }

  static std::expected<LoadedColumn, PackError> load(Bytes bytes) {
    return load_with(bytes, [](const std::int64_t&) { return std::optional<std::string>(); });
  }

  // Sets each slab's min and max from a read of all its runs. REQUIRES:
  // each slab holds items and nothing with items after its len.
  static void compute_min_max(std::span<slab::Slab> slabs) {
    for (slab::Slab& s : slabs) {
      auto [run, c] = seek(s.len(), s);
      ULNO_ASSERT(run.has_value(), "assertion failed: _run.is_some()");
      ULNO_ASSERT(!c.next(s.bytes()).has_value(), "assertion failed: _next.is_none()");
      s.set_min_max(c.min, c.max);
    }
  }

  // The positions within a run just read (the cursor standing after it)
  // whose item weighs `target`: for 0 the nulls, else the items equal to it.
  static std::optional<PosRange> contains(const DeltaCursorInternal& c,
                                          const Run<std::int64_t>& run, Agg target);

  friend bool operator==(const DeltaCursorInternal&, const DeltaCursorInternal&) = default;

 private:
  // Moves abs past a run just read and offers its two ends to min and max.
  [[gnu::always_inline]] void step(const Run<std::int64_t>& run) noexcept {
    std::int64_t first = abs;
    std::int64_t last = abs;
    if (run.value) {
      last = saturating_add(abs, wrapping_times(run.count, *run.value));
      first = saturating_add(abs, *run.value);
    }
    min = aggregate::fold_min(min, weight(std::min(first, last)));
    max = aggregate::fold_max(max, weight(std::max(first, last)));
    abs = last;
    pos = rle.pos;
  }

  static Agg weight(std::int64_t v) noexcept {
    return v >= 0 && v <= 0xffffffffLL ? static_cast<Agg>(v) : 0;
  }
};

using DeltaCursor = DeltaCursorInternal;

// The positions of the arithmetic sequence start, start+step, ... (count
// items) whose values lie in [lo, hi), as a half-open range (0..0 when
// none). Exact: no intermediate value wraps.
inline PosRange _contains_range(std::int64_t start, std::int64_t step, std::uint64_t count,
                                std::int64_t lo, std::int64_t hi) {
  if (count == 0 || lo >= hi) return {0, 0};
  Wide s = start;
  Wide d = step;
  Wide l = lo;
  Wide h = hi;
  if (d < 0) {
    // Negating every item turns [lo, hi) into [1 - hi, 1 - lo).
    s = -s;
    d = -d;
    const Wide nl = 1 - h;
    h = 1 - l;
    l = nl;
  }
  // Past every bound that matters; a last item this far out stands for any
  // farther one.
  constexpr Wide kFar = Wide{1} << 100;
  Wide last;
  if (__builtin_mul_overflow(static_cast<Wide>(count - 1), d, &last) ||
      __builtin_add_overflow(last, s, &last) || last > kFar) {
    last = kFar;
  }
  if (l <= s && s < h && l <= last && last < h) return {0, count};
  if (d == 0 || s >= h || last < l) return {0, 0};
  const Wide a = (d + l - s - 1) / d;
  const Wide b = (h - s - 1) / d + 1;
  if (a >= b) return {0, 0};
  const Wide from = a > 0 ? a : 0;
  const Wide to = b < static_cast<Wide>(count) ? b : static_cast<Wide>(count);
  if (from >= to) return {0, 0};
  return {static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to)};
}

inline std::optional<PosRange> DeltaCursorInternal::contains(const DeltaCursorInternal& c,
                                                             const Run<std::int64_t>& run,
                                                             Agg target) {
  const std::uint64_t n = run.count;
  if (target == 0) {
    if (!run.value) return PosRange{0, n};
    return std::nullopt;
  }
  if (!run.value) return std::nullopt;
  const Wide d = *run.value;
  if (d == 0) {
    if (c.abs == static_cast<std::int64_t>(target)) return PosRange{0, n};
    return std::nullopt;
  }
  // The run's last item is abs; the item k places before it is abs - k*d.
  const Wide s = d >= 1 ? 1 : -1;
  const Wide k = s * (static_cast<Wide>(c.abs) - static_cast<Wide>(target));
  if (k < 0) return std::nullopt;
  const Wide step = s * d;
  const Wide q = k / step;
  if (k % step != 0 || q >= static_cast<Wide>(n)) return std::nullopt;
  const std::uint64_t at = n - 1 - static_cast<std::uint64_t>(q);
  return PosRange{at, at + 1};
}

// The column positions, in ascending order, of the items of one delta slab
// whose weight is `target` (0: the nulls; else the items equal to it).
// Borrows the slab, which must outlive it.
class RunIterContaining1 {
 public:
  // `pos` is the column position of the slab's first item.
  RunIterContaining1(const slab::Slab& s, std::uint64_t pos, Agg target)
      : iter_(s), pos_(pos), target_(target) {}
  RunIterContaining1(slab::Slab&&, std::uint64_t, Agg) = delete;

  std::optional<std::uint64_t> next() {
    for (;;) {
      if (range_.start < range_.end) return range_.start++;
      const auto run = iter_.next();
      if (!run) return std::nullopt;
      if (const auto r = DeltaCursorInternal::contains(iter_.cursor(), *run, target_)) {
        range_ = PosRange{pos_ + r->start, pos_ + r->end};
      }
      pos_ += run->count;
    }
  }

 private:
  run_iter::RunIter<DeltaCursorInternal> iter_;
  std::uint64_t pos_;
  PosRange range_;
  Agg target_;
};

template <class W>
void DeltaState::copy_slab(W& w, const slab::Slab& s) {
  DeltaCursorInternal c = DeltaCursorInternal::start_of(s);
  const Bytes bytes = s.bytes();
  bool rebased = false;
  while (auto run = c.next(bytes)) {
    if (!run->value) {
      rle_.append_chunk(w, *run);
      continue;
    }
    const std::int64_t d = *run->value;
    if (rebased) {
      append_chunk(w, *run);
      continue;
    }
    // The first item of the slab with a value, re-based onto the running
    // value reached so far.
    const std::int64_t first = wrapping_add(s.abs(), d);
    rle_.append_chunk(w, Run<std::int64_t>{1, wrapping_sub(first, abs_)});
    abs_ = first;
    if (run->count >= 2) append_chunk(w, Run<std::int64_t>{run->count - 1, d});
    rebased = true;
  }
}

}  // namespace tressel::delta

namespace tressel::columndata {
template <>
inline constexpr std::string_view kCursorName<delta::DeltaCursorInternal> = "DeltaCursor";
}  // namespace tressel::columndata

#include "tressel/delta_splice.hpp"  // IWYU pragma: export (the slab edit)
