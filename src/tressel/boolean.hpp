// Boolean columns: the lengths of alternating runs of false and true items.
//
//   column := count*        unsigned LEB128 counts, false first
//
// The first count is the number of leading false items (0 when the column
// begins with true), the next the number of true items after them, and so
// on. A count of 0 is read anywhere: it stands for no items and still flips
// the value of the next count. Encoders write a 0 only as the first count
// of a column or slab that begins with true.
//
//   [false, false, true] -> 02 01        [true, true] -> 00 02
//
// Every slab begins with a count of false items, so it reads from its first
// byte: the loader cuts only in front of a false count, and the slab writer
// puts a 0 count in front of a slab that would begin with true. A true item
// weighs 1, so a slab's `acc` is its number of true items; min and max stay 0.
//
// The change-column decoders read the same counts one item at a time; where
// their rules differ from this cursor's is said atop run_header.hpp.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/cursor.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"

namespace tressel::pack {

// Booleans have no packed form: their columns store run lengths only, and
// no encoder asks for one. A true value weighs 1.
template <>
struct Pack<bool> {
  static void pack(bool, std::vector<std::uint8_t>&) {
    ulno::base::invariant_failure("a boolean value has no packed form");
  }
  static std::expected<Unpacked<bool>, PackError> unpack(Bytes) noexcept {
    return std::unexpected(PackError::bad_format());
  }
  static std::size_t width(bool) noexcept { return 0; }
  static Agg agg(bool v) noexcept { return v ? 1 : 0; }
  static std::strong_ordering compare(bool a, bool b) noexcept { return a <=> b; }
};

}  // namespace tressel::pack

namespace tressel::boolean {

using aggregate::Acc;
using cursor::LoadedColumn;
using pack::Bytes;
using pack::PackError;

// The encoder state: the pending run (count items of value) and whether a
// count has been written before. The first count written is always a count
// of false items.
class BooleanState {
 public:
  BooleanState() = default;
  BooleanState(std::uint64_t count, bool value, bool written)
      : count_(count), value_(value), written_(written) {}

  std::uint64_t count() const noexcept { return count_; }
  bool value() const noexcept { return value_; }
  bool written() const noexcept { return written_; }

  // True when nothing would have to be written: no count written yet and
  // no true item pending.
  bool holds_no_value() const noexcept { return !(value_ && count_ > 0); }

  // One item; an absent value counts as false.
  template <class W>
  std::uint64_t append(W& w, std::optional<bool> value) {
    const bool v = value.value_or(false);
    if (v == value_) {
      count_ += 1;
      return 1;
    }
    if (count_ > 0 || !written_) w.flush_bool_run(count_, value_);
    value_ = v;
    count_ = 1;
    written_ = true;
    return 1;
  }

  // run.count items of one value.
  template <class W>
  std::uint64_t append_chunk(W& w, const Run<bool>& run) {
    if (run.count == 0) return 0;
    const bool v = run.value.value_or(false);
    if (v != value_) {
      if (count_ > 0 || !written_) w.flush_bool_run(count_, value_);
      value_ = v;
      count_ = 0;
      written_ = true;
    }
    count_ = add(count_, run.count);
    return run.count;
  }

  // Writes the pending run, even of 0 items, and starts a new empty run of
  // the other value.
  template <class W>
  void flush(W& w) {
    w.flush_bool_run(count_, value_);
    written_ = true;
    value_ = !value_;
    count_ = 0;
  }

  // Re-encodes a boolean slab after what this state holds: its runs pass
  // through the state, so equal neighbours join across the border.
  template <class W>
  void copy_slab(W& w, const slab::Slab& s);

 private:
  static std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    ULNO_ASSERT(!__builtin_add_overflow(a, b, &out), "boolean run count overflow");
    return out;
  }

  std::uint64_t count_ = 0;
  bool value_ = false;
  bool written_ = false;
};

// The cursor of one boolean slab.
class BooleanCursorInternal : public cursor::CursorBase<BooleanCursorInternal, bool> {
 public:
  using Value = bool;
  using State = BooleanState;
  static constexpr std::size_t kSlabBudget = 64;
  // pos and acc sum the counts and true items of the runs read.
  static constexpr bool kCountsRuns = true;

  std::uint64_t pos = 0;        // items read
  std::size_t offset = 0;       // bytes read
  Acc acc = 0;                  // true items read
  std::size_t last_offset = 0;  // where the last count read begins
  bool value = false;           // value of the next count

  // The next run of items (count above 0); none at the end. Counts of 0 are
  // passed over, each flipping the value. On a decode error, or counts whose
  // sum passes 2^64, the cursor stays after the counts it passed.
  // REQUIRES: offset <= bytes.size().
  std::expected<std::optional<Run<bool>>, PackError> try_next(Bytes bytes) {
    for (;;) {
      if (offset >= bytes.size()) return std::optional<Run<bool>>();
      std::uint64_t n;
      const std::size_t used = pack::decode_uleb(bytes.data() + offset, bytes.size() - offset, n);
      if (used == 0) {
        auto c = pack::read_uleb(bytes.subspan(offset));
        return std::unexpected(
            PackError::invalid_number(c ? ulno::base::LebError::UnexpectedEnd : c.error()));
      }
      std::uint64_t new_pos;
      Acc new_acc = acc;
      if (__builtin_add_overflow(pos, n, &new_pos) ||
          (value && __builtin_add_overflow(acc, n, &new_acc))) {
        return std::unexpected(too_large());
      }
      const bool v = value;
      pos = new_pos;
      acc = new_acc;
      last_offset = offset;
      offset += used;
      value = !value;
      if (n > 0) return std::optional<Run<bool>>(Run<bool>{n, v});
    }
  }

  // The slab of len false items: the count alone; no bytes for 0.
  static slab::Slab init_empty(std::uint64_t len) {
    if (len == 0) return slab::Slab();
    slab::writer::SlabWriter<bool> w(slab::writer::SlabWriter<bool>::kUnbounded, false);
    w.flush_bool_run(len, false);
    auto slabs = std::move(w).finish();
    return slabs.empty() ? slab::Slab() : slabs.back();
  }

  // A whole column cut into slabs of about 64 input bytes, each beginning
  // with a false count: when the count that takes the input since the last
  // cut to 64 bytes or more is a false count the cut falls in front of it,
  // when it is a true count after it. A stretch that holds no items (counts
  // of 0) is never a slab of its own: it stays with what follows. The slabs
  // are byte copies of the input. There is no value for `test` to check;
  // each count goes to test() where the test takes that call (cursor.hpp).
  template <class Test>
  static std::expected<LoadedColumn, PackError> load_with(Bytes bytes, Test&& test) {
    slab::writer::SlabWriter<bool> w(kSlabBudget, true);
    std::size_t offset = 0;
    std::size_t cut_offset = 0;
    std::uint64_t cut_items = 0;
    Acc cut_acc = 0;
    std::uint64_t items = 0;
    Acc acc = 0;
    bool value = false;
    const auto cut_at = [&](std::size_t at, std::uint64_t at_items, Acc at_acc) {
      if (at_items == cut_items) return;  // nothing but counts of 0: no cut
      w.copy(bytes, cut_offset, at, 0, at_items - cut_items, at_acc - cut_acc);
      w.manual_slab_break();
      cut_offset = at;
      cut_items = at_items;
      cut_acc = at_acc;
    };
    while (offset < bytes.size()) {
      if (auto failed = cursor::check_run(test)) return std::unexpected(std::move(*failed));
      auto c = pack::read_uleb(bytes.subspan(offset));
      if (!c) return std::unexpected(PackError::invalid_number(c.error()));
      const std::uint64_t n = c->value;
      const std::uint64_t before_items = items;
      const Acc before_acc = acc;
      if (__builtin_add_overflow(items, n, &items) ||
          (value && __builtin_add_overflow(acc, n, &acc))) {
        return std::unexpected(too_large());
      }
      const std::size_t next = offset + c->len;
      if (next - cut_offset > kSlabBudget - 1) {
        if (value) {
          cut_at(next, items, acc);
        } else {
          cut_at(offset, before_items, before_acc);
        }
      }
      value = !value;
      offset = next;
    }
    w.copy(bytes, cut_offset, offset, 0, items - cut_items, acc - cut_acc);
    LoadedColumn out{std::move(w).finish(), items};
    check_slabs(out.slabs);
    slab::pool_bytes(out.slabs);
    return out;
  }

  static std::expected<LoadedColumn, PackError> load(Bytes bytes) {
    return load_with(bytes, [](const bool&) { return std::optional<std::string>(); });
  }

  // Boolean slabs keep no bounds: this only checks that each holds exactly
  // its len items.
  static void compute_min_max(std::span<slab::Slab> slabs) { check_slabs(slabs); }

  // Appends the column of `values` (booleans, or optional booleans with
  // absent as false), always: no values give the single count 00.
  template <class Range>
  static cursor::ByteRange encode(std::vector<std::uint8_t>& out, Range&& values) {
    const std::size_t start = out.size();
    BooleanState state;
    encoder::VecWriter<bool> w(out);
    for (auto&& v : values) state.append(w, std::optional<bool>(v));
    state.flush(w);
    return {start, out.size()};
  }

  friend bool operator==(const BooleanCursorInternal&, const BooleanCursorInternal&) = default;

 private:
  static PackError too_large() { return PackError::invalid_number(ulno::base::LebError::TooLarge); }
};

using BooleanCursor = BooleanCursorInternal;

template <class W>
void BooleanState::copy_slab(W& w, const slab::Slab& s) {
  BooleanCursorInternal c;
  const Bytes bytes = s.bytes();
  while (auto run = c.next(bytes)) append_chunk(w, *run);
}

}  // namespace tressel::boolean

#include "tressel/boolean_splice.hpp"  // IWYU pragma: export (the slab edit)
