// SlabWriter: the sink every column encoder writes into. It records each
// encoding step as a write action with the items and encoded bytes it stands
// for, and cuts the steps into slabs by encoded size.
//
// Budget: an unlocked writer closes the open slab right after the step that
// brings it to `max` bytes or more (steps are never split, so a slab may pass
// the budget by its last step). A copied byte range that would take a slab
// holding items past the budget first closes that slab. A locked writer never
// cuts by itself: only `manual_slab_break` and `finish` close its slabs.
// A slab is never closed while it holds no items; bytes that stand for no
// items (a null run of count 0) join the next slab, or are dropped at the end.
//
// Literal runs: literal values are counted one by one under a header
// placeholder that is filled with the final count when the literal closes
// (any other step, a slab close, `finish` or `write`). A literal cut by a slab
// close is two literals, each with its own header. Budget 64, the values 1 to
// 100 pushed as literal values give 41 01..3F (64 bytes) and 5B 40..64.
//
// Boolean columns: a `BoolRun` is a count of items of one value, written as
// its unsigned LEB128 (the value is implied by the alternation). Every
// boolean slab begins with a count of false items, so a true run (or a copy
// whose first run is true) that would open a slab is preceded by a count 0.
// Raw value columns: a `RawRun` is a value's bytes, written as they are,
// one item per byte. The writer copies them when they come in, so a value
// may die as soon as it is handed over (values are often made on the fly,
// e.g. numbers turned into their bytes): up to 32 bytes inside the action
// itself (no larger than a copy's), longer values into one byte buffer of
// the writer.
//
// Lifetimes: text values and `Import` sources are borrowed; whatever they
// view must outlive the writer (until `finish` or `write`).
//
// Debug forms of the steps: LitHead(3), Run(3, 7), NullRun(2),
// BoolRun(3, true), Raw([1, 2]), Slab(3, Acc(2), 0, 10) (items, weight,
// running value at the close, bytes), SlabHead, and a value or a copy as
// Op(WriteOp { value: 7 }) or Op(WriteOp { import: 2..5 }). A placeholder
// (LitHead(0) or SlabHead) that is not where the writer recorded it is a
// broken invariant whose message shows what was found and what was expected.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "base/quote.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/pack.hpp"
#include "tressel/slab/slab.hpp"

namespace tressel::slab::writer {

using aggregate::Acc;
using pack::Pack;

// A byte range [start, end) of existing encoded bytes, holding items of
// accumulated weight `acc`. `first` is the value of the range's first run,
// given only for boolean copies that may begin with a true run.
struct Import {
  std::span<const std::uint8_t> src;
  std::size_t start = 0;
  std::size_t end = 0;
  Acc acc = 0;
  std::optional<bool> first = std::nullopt;
};

template <pack::Packable T>
class SlabWriter {
 public:
  struct LitHead {
    std::uint64_t count;
  };
  struct RunAction {
    std::int64_t count;
    T value;
  };
  struct NullRun {
    std::uint64_t count;
  };
  struct SlabRecord {
    std::uint64_t items;
    Acc acc;
    std::int64_t abs;
    std::size_t bytes;
  };
  struct SlabHead {};
  struct BoolRun {
    std::uint64_t count;
    bool value;
  };
  // A value's bytes: in `small` when len <= kSmall, else bytes
  // [start, start + len) of the writer's raw buffer.
  struct RawRun {
    static constexpr std::size_t kSmall = 32;
    std::size_t len;
    std::size_t start;
    std::array<std::uint8_t, kSmall> small;
  };
  // A literal value, or an import, or one of the framing steps.
  using Action =
      std::variant<T, Import, LitHead, RunAction, NullRun, SlabRecord, SlabHead, BoolRun, RawRun>;

  static_assert(sizeof(RawRun) <= sizeof(Import), "a raw value step must not grow the actions");

  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  SlabWriter(std::size_t max, bool locked) : max_(max), locked_(locked) {
    actions_.reserve(8);  // a slab edit takes a few actions: one allocation
    actions_.emplace_back(SlabHead{});
  }

  bool is_locked() const noexcept { return locked_; }
  // Locks or unlocks the writer from now on (a locked writer makes no cut
  // of its own).
  void set_locked(bool locked) noexcept { locked_ = locked; }
  // True while nothing but the first slab's head placeholder is recorded.
  bool is_empty() const noexcept { return actions_.size() == 1; }
  std::int64_t abs() const noexcept { return abs_; }
  void set_abs(std::int64_t v) noexcept { abs_ = v; }
  void set_init_abs(std::int64_t v) noexcept { init_abs_ = v; }
  std::size_t slab_bytes() const noexcept { return slab_bytes_; }
  std::uint64_t slab_items() const noexcept { return slab_items_; }

  // Records one whole step (a run, a null run or a copy of whole runs)
  // standing for `items` items and `bytes` encoded bytes. Closes the open
  // literal first. A step of 0 bytes records nothing.
  void push(Action action, std::uint64_t items, std::size_t bytes) {
    if (bytes == 0) return;
    if (const auto* imp = std::get_if<Import>(&action)) check_copy_overflow(imp->end - imp->start);
    if (slab_bytes_ == 0 && opens_with_true(action)) push(Action(BoolRun{0, false}), 0, 1);
    slab_acc_ += weight_of(action);
    if constexpr (std::is_same_v<T, std::int64_t>) {
      if (const auto* r = std::get_if<RunAction>(&action)) {
        abs_ = wrap_add(
            abs_, static_cast<std::uint64_t>(r->count) * static_cast<std::uint64_t>(r->value));
      }
    }
    slab_bytes_ += bytes;
    slab_items_ += items;
    finish_lit();
    actions_.push_back(std::move(action));
    check_max();
  }

  // Records one literal value (one item) in the open literal run.
  void push_lit(const T& value) {
    const std::size_t size = Pack<T>::width(value);
    if (size == 0) return;
    if constexpr (std::is_same_v<T, std::int64_t>)
      abs_ = wrap_add(abs_, static_cast<std::uint64_t>(value));
    add_lit(size, 1, 1, Pack<T>::agg(value));
    actions_.emplace_back(value);
    check_max();
  }

  // Records a copy whose first `lit` values continue the open literal run
  // (opening one when none is open); when it holds more items than `lit`,
  // complete runs follow those values and the literal closes after it.
  void push_lit(const Import& imp, std::uint64_t lit, std::uint64_t items) {
    const std::size_t size = imp.end - imp.start;
    if (size == 0) return;
    check_copy_overflow(size);
    add_lit(size, lit, items, imp.acc);
    actions_.emplace_back(imp);
    if (items > lit) finish_lit();
    check_max();
  }

  // A copy of src[start, end) holding `items` items of weight `acc`, whose
  // first `lit` values are bare values of a literal run (0: it starts at a
  // run header). Nothing when end <= start. `first`, for boolean copies, is
  // the value of the range's first run (a true one opening a slab gets a
  // count 0 in front).
  // REQUIRES: the range never holds a literal header together with only
  // part of that literal's values.
  void copy(std::span<const std::uint8_t> src, std::size_t start, std::size_t end,
            std::uint64_t lit, std::uint64_t items, Acc acc,
            std::optional<bool> first = std::nullopt) {
    if (end <= start) return;
    const Import imp{src, start, end, acc, first};
    if (lit > 0) {
      push_lit(imp, lit, items);
    } else {
      push(Action(imp), items, end - start);
    }
  }

  // Closes the open slab now, whatever the budget and the lock, when it
  // holds any item.
  void manual_slab_break() {
    if (slab_items_ > 0) close_open_slab();
  }

  // The Writer contract.
  void flush_run(std::int64_t count, const T& value) {
    const auto items = static_cast<std::uint64_t>(count);
    const std::size_t bytes = ulno::base::sleb128_size(count) + Pack<T>::width(value);
    push(Action(RunAction{count, value}), items, bytes);
  }
  void flush_lit_run(std::span<const T> values) {
    for (const T& v : values) push_lit(v);
  }
  void flush_null_run(std::uint64_t count) {
    push(Action(NullRun{count}), count, 1 + ulno::base::uleb128_size(count));
  }
  // A boolean run of `count` items (boolean writers).
  void flush_bool_run(std::uint64_t count, bool value) {
    push(Action(BoolRun{count, value}), count, ulno::base::uleb128_size(count));
  }
  // A raw value's bytes, one item each (raw writers), copied into the
  // writer; nothing for no bytes.
  void flush_raw(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    RawRun run{bytes.size(), raw_.size(), {}};
    if (bytes.size() <= RawRun::kSmall) {
      std::memcpy(run.small.data(), bytes.data(), bytes.size());
    } else {
      raw_.insert(raw_.end(), bytes.begin(), bytes.end());
    }
    push(Action(run), bytes.size(), bytes.size());
  }

  // The debug form of one step (see the top of this file). A long raw value
  // is read from this writer's buffer, so `a` must be a step of this writer
  // or hold no long raw value.
  std::string debug(const Action& a) const {
    return std::visit(
        [this](const auto& x) -> std::string {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, T>) {
            return "Op(WriteOp { value: " + pack::debug_value(x) + " })";
          } else if constexpr (std::is_same_v<X, Import>) {
            return "Op(WriteOp { import: " + std::to_string(x.start) + ".." +
                   std::to_string(x.end) + " })";
          } else if constexpr (std::is_same_v<X, LitHead>) {
            return "LitHead(" + std::to_string(x.count) + ")";
          } else if constexpr (std::is_same_v<X, RunAction>) {
            return "Run(" + std::to_string(x.count) + ", " + pack::debug_value(x.value) + ")";
          } else if constexpr (std::is_same_v<X, NullRun>) {
            return "NullRun(" + std::to_string(x.count) + ")";
          } else if constexpr (std::is_same_v<X, SlabRecord>) {
            return "Slab(" + std::to_string(x.items) + ", " + aggregate::debug_acc(x.acc) + ", " +
                   std::to_string(x.abs) + ", " + std::to_string(x.bytes) + ")";
          } else if constexpr (std::is_same_v<X, SlabHead>) {
            return "SlabHead";
          } else if constexpr (std::is_same_v<X, BoolRun>) {
            return "BoolRun(" + std::to_string(x.count) + (x.value ? ", true)" : ", false)");
          } else {
            return "Raw(" + ulno::base::byte_list(raw_bytes(x)) + ")";
          }
        },
        a);
  }

  // Nothing when the step at index `at` is `placeholder` (the same step with
  // the same count); else the fault: what was found there (or that there is
  // no step) and what was expected, in their debug forms.
  std::optional<std::string> placeholder_fault(std::size_t at, const Action& placeholder) const {
    if (holds_placeholder(at, placeholder)) return std::nullopt;
    const std::string found = at < actions_.size() ? debug(actions_[at]) : "no step";
    return "slab writer placeholder at step " + std::to_string(at) + ": found " + found +
           ", expected " + debug(placeholder);
  }

  // Consumes the writer: the slabs in order (none when nothing holding
  // items was written), each with its bytes, item count, Acc and the running
  // absolute value at its start; min and max are 0.
  std::vector<Slab> finish() && {
    finish_lit();
    if (slab_items_ > 0) close_slab();
    if (slab_count_ == 0) return {};
    // The open slab holds no items: drop its placeholder, found by its
    // recorded index, and whatever zero-item steps follow it.
    expect_placeholder(slab_head_, SlabHead{});
    actions_.resize(slab_head_);

    std::vector<Slab> slabs;
    slabs.reserve(slab_count_);
    std::vector<std::uint8_t> buf;
    std::int64_t start_abs = init_abs_;
    const SlabRecord* pending = nullptr;
    for (const Action& a : actions_) {
      if (const auto* rec = std::get_if<SlabRecord>(&a)) {
        if (pending) {
          slabs.push_back(Slab::copy_of(buf, pending->items, pending->acc, start_abs));
          start_abs = pending->abs;
        }
        buf.clear();  // one buffer serves every slab
        buf.reserve(rec->bytes);
        pending = rec;
      } else {
        serialise(a, buf);
      }
    }
    if (pending) slabs.push_back(Slab::copy_of(buf, pending->items, pending->acc, start_abs));
    ULNO_ASSERT(slabs.size() == slab_count_, "slab count differs from the slabs made");
    return slabs;
  }

  // Consumes the writer: appends all its bytes to out, slab after slab.
  void write(std::vector<std::uint8_t>& out) && {
    finish_lit();
    for (const Action& a : actions_) serialise(a, out);
  }

  // As write, but every value, alone or as a run's value, is written as the
  // unsigned LEB128 of its index renumbered through `mapping`: a present
  // entry i replaces index i, an absent one leaves it. Headers, null runs
  // and copied ranges are written as they are, so the run structure is the
  // one built from the old indexes. An index at or past the mapping's end
  // is a broken invariant.
  //   literal of 1, 0 with the mapping (absent, 7): 7E 07 00
  void write_and_remap(std::vector<std::uint8_t>& out,
                       std::span<const std::optional<std::uint32_t>> mapping) &&
      requires pack::IndexValue<T> {
    finish_lit();
    for (const Action& a : actions_) {
      if (const auto* v = std::get_if<T>(&a)) {
        ulno::base::append_uleb128(out, remapped(*v, mapping));
      } else if (const auto* r = std::get_if<RunAction>(&a)) {
        ulno::base::append_sleb128(out, r->count);
        ulno::base::append_uleb128(out, remapped(r->value, mapping));
      } else {
        serialise(a, out);
      }
    }
  }

 private:
  static std::int64_t wrap_add(std::int64_t a, std::uint64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + b);
  }

  static std::uint64_t remapped(const T& v, std::span<const std::optional<std::uint32_t>> mapping) {
    const std::uint64_t i = Pack<T>::index(v);
    ULNO_ASSERT(i < mapping.size(), "index outside the mapping");
    const auto& to = mapping[static_cast<std::size_t>(i)];
    return to ? *to : i;
  }

  // Length of the header of a literal of n values; 0 for no literal.
  static std::size_t lit_header_len(std::uint64_t n) {
    if (n == 0) return 0;
    ULNO_ASSERT(n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                "literal too long");
    return ulno::base::sleb128_size(-static_cast<std::int64_t>(n));
  }

  // True for a step that begins with a true boolean run.
  static bool opens_with_true(const Action& a) noexcept {
    if (const auto* b = std::get_if<BoolRun>(&a)) return b->value;
    if (const auto* imp = std::get_if<Import>(&a)) return imp->first.value_or(false);
    return false;
  }

  static Acc weight_of(const Action& a) {
    if (const auto* v = std::get_if<T>(&a)) return Pack<T>::agg(*v);
    if (const auto* b = std::get_if<BoolRun>(&a)) return b->value ? b->count : 0;
    if (const auto* r = std::get_if<RunAction>(&a)) {
      return static_cast<std::uint64_t>(r->count) * Pack<T>::agg(r->value);
    }
    if (const auto* imp = std::get_if<Import>(&a)) return imp->acc;
    return 0;
  }

  void add_lit(std::size_t size, std::uint64_t lit, std::uint64_t items, Acc acc) {
    const std::uint64_t count = lit_len_ + lit;
    const std::size_t growth = lit_header_len(count) - lit_header_len(lit_len_);
    slab_acc_ += acc;
    slab_bytes_ += size + growth;
    slab_items_ += items;
    if (lit_len_ == 0) {
      lit_head_ = actions_.size();
      actions_.emplace_back(LitHead{0});
    }
    lit_len_ = count;
  }

  void finish_lit() {
    if (lit_len_ == 0) return;
    expect_placeholder(lit_head_, LitHead{0});
    std::get<LitHead>(actions_[lit_head_]).count = lit_len_;
    lit_len_ = 0;
  }

  bool holds_placeholder(std::size_t at, const Action& placeholder) const noexcept {
    if (at >= actions_.size() || actions_[at].index() != placeholder.index()) return false;
    const auto* head = std::get_if<LitHead>(&placeholder);
    return head == nullptr || std::get<LitHead>(actions_[at]).count == head->count;
  }

  // Ends the process, showing the fault, unless the step at `at` is
  // `placeholder`.
  void expect_placeholder(std::size_t at, const Action& placeholder) const {
    if (holds_placeholder(at, placeholder)) [[likely]]
      return;
    ulno::base::invariant_failure(*placeholder_fault(at, placeholder));
  }

  std::span<const std::uint8_t> raw_bytes(const RawRun& raw) const noexcept {
    const std::uint8_t* from =
        raw.len <= RawRun::kSmall ? raw.small.data() : raw_.data() + raw.start;
    return {from, raw.len};
  }

  void check_copy_overflow(std::size_t n) {
    if (locked_ || slab_items_ == 0) return;
    if (slab_bytes_ > max_ || n > max_ - slab_bytes_) close_open_slab();
  }

  void check_max() {
    if (!locked_ && slab_items_ > 0 && slab_bytes_ >= max_) close_open_slab();
  }

  void close_open_slab() {
    finish_lit();
    close_slab();
    slab_bytes_ = 0;
    slab_items_ = 0;
    slab_acc_ = 0;
  }

  void close_slab() {
    expect_placeholder(slab_head_, SlabHead{});
    actions_[slab_head_] = SlabRecord{slab_items_, slab_acc_, abs_, slab_bytes_};
    slab_head_ = actions_.size();
    ++slab_count_;
    actions_.emplace_back(SlabHead{});
  }

  void serialise(const Action& a, std::vector<std::uint8_t>& out) const {
    if (const auto* v = std::get_if<T>(&a)) {
      Pack<T>::pack(*v, out);
    } else if (const auto* imp = std::get_if<Import>(&a)) {
      ULNO_ASSERT(imp->start <= imp->end && imp->end <= imp->src.size(),
                  "import range outside its source");
      out.insert(out.end(), imp->src.begin() + static_cast<std::ptrdiff_t>(imp->start),
                 imp->src.begin() + static_cast<std::ptrdiff_t>(imp->end));
    } else if (const auto* h = std::get_if<LitHead>(&a)) {
      ULNO_ASSERT(h->count > 0, "unfilled literal header");
      ulno::base::append_sleb128(out, -static_cast<std::int64_t>(h->count));
    } else if (const auto* r = std::get_if<RunAction>(&a)) {
      ulno::base::append_sleb128(out, r->count);
      Pack<T>::pack(r->value, out);
    } else if (const auto* n = std::get_if<NullRun>(&a)) {
      out.push_back(0);
      ulno::base::append_uleb128(out, n->count);
    } else if (const auto* b = std::get_if<BoolRun>(&a)) {
      ulno::base::append_uleb128(out, b->count);
    } else if (const auto* raw = std::get_if<RawRun>(&a)) {
      const auto bytes = raw_bytes(*raw);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }

  std::vector<Action> actions_;
  std::vector<std::uint8_t> raw_;  // the bytes of every RawRun, in order
  std::size_t slab_bytes_ = 0;
  std::uint64_t slab_items_ = 0;
  Acc slab_acc_ = 0;
  std::int64_t abs_ = 0;
  std::int64_t init_abs_ = 0;
  std::uint64_t lit_len_ = 0;
  std::size_t lit_head_ = 0;
  std::size_t slab_head_ = 0;
  std::size_t slab_count_ = 0;
  std::size_t max_;
  bool locked_;
};

}  // namespace tressel::slab::writer
