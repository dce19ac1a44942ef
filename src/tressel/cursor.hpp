// The column cursor contract. A cursor is a small value that reads the
// encoded bytes of one slab, one run at a time; each column encoding is one
// cursor type, and the column code is written once against this contract and
// instantiated per cursor type (no virtual dispatch).
//
// A cursor type C provides:
//   C::Value, C::State          its value type and encoder state type
//   C::kSlabBudget              encoded bytes at which slabs are cut
//   c.pos                       items read so far in the slab
//   c.try_next(bytes)           the next run (none at the end) or PackError
//   C::load_with(bytes, test)   a whole column cut into slabs, or PackError;
//                               test(value) checks each stored value, and a
//                               test also callable as test() is called once
//                               for every run read, valued or not (a message
//                               from either fails the load)
//   C::compute_min_max(slabs)   sets min and max of freshly built slabs
// and inherits default bodies from `CursorBase<C, Value>`:
//   C::start_of(slab)           a fresh cursor for the slab (the delta cursor
//                               starts from the slab's absolute value)
//   C::item(rest, after)        the item a reader hands out from a run with
//                               rest.count of its items still to come after
//                               it, `after` standing past the run: the run's
//                               value (the delta cursor makes it absolute)
//   C::items(rest, after, out, n)
//                               the next n items of such a run, as n calls
//                               of item would give them with rest.count
//                               counting down (REQUIRES: n <= rest.count)
//   C::init_empty(len)          the slab of a column of len nulls
//   c.next(bytes)               try_next for bytes known good; skips runs of 0
//   C::seek(index, slab)        the run holding item index-1, cursor after it
//   C::encode_unless_empty(out, values)
//                               a whole column from optional values, or
//                               nothing when every value is null
//   C::splice_encoder(index, del, slab), C::finalize_state(slab, enc, post, c)
//                               the slab edit's steps, through the encoding's
//                               splice::Splicer<C> (splice.hpp)
//   C::check_slabs(slabs)       checks that each slab holds items and
//                               exactly its len of them (the body that
//                               stands in for compute_min_max where slabs
//                               keep no bounds)
// `first_value<C>(slab)` gives the value of a slab's first run.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "tressel/encoder.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"

namespace tressel::splice {
// The slab edit (splice.hpp): the splice encoder of one edit, and the
// encoding's own steps of it, specialised per cursor type next to it
// (rle_splice.hpp, delta_splice.hpp, boolean_splice.hpp, raw_splice.hpp).
template <class C>
struct SpliceEncoder;
template <class C>
struct Splicer;
}  // namespace tressel::splice

namespace tressel::cursor {

using pack::Bytes;
using pack::PackError;
using slab::Slab;

// A loaded column before it is put under a span tree: its slabs in order
// (min and max set) and its item count.
struct LoadedColumn {
  std::vector<Slab> slabs;
  std::uint64_t len = 0;
};

// load_with's check of one run, whatever its value: test() for a test that
// can be called without one, else nothing.
template <class Test>
std::optional<PackError> check_run(Test& test) {
  if constexpr (std::is_invocable_v<Test&>) {
    if (std::optional<std::string> msg = test()) return PackError::invalid_value(std::move(*msg));
  }
  return std::nullopt;
}

// Byte range [start, end) written into an output vector.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

template <class C>
concept ColumnCursor = std::copyable<C> && std::default_initializable<C> &&
    requires(C& c, const C& cc, Bytes b, std::uint64_t n, const Slab& s, std::span<Slab> slabs) {
  typename C::Value;
  typename C::State;
  { C::kSlabBudget } -> std::convertible_to<std::size_t>;
  { cc.pos } -> std::convertible_to<std::uint64_t>;
  {
    c.try_next(b)
    } -> std::same_as<std::expected<std::optional<Run<typename C::Value>>, PackError>>;
  { c.next(b) } -> std::same_as<std::optional<Run<typename C::Value>>>;
  { C::load(b) } -> std::same_as<std::expected<LoadedColumn, PackError>>;
  { C::init_empty(n) } -> std::same_as<Slab>;
  { C::seek(n, s) } -> std::same_as<std::pair<std::optional<Run<typename C::Value>>, C>>;
  C::compute_min_max(slabs);
};

// The value of a slab's first run of items: absent for an empty slab and for
// one whose first items are nulls (runs of 0 items are passed over).
// REQUIRES: the slab decodes.
template <class C>
std::optional<typename C::Value> first_value(const Slab& s) {
  C c = C::start_of(s);
  auto run = c.next(s.bytes());
  if (!run) return std::nullopt;
  return std::move(run->value);
}

template <class Derived, pack::Packable T>
class CursorBase {
 public:
  friend bool operator==(const CursorBase&, const CursorBase&) = default;

  static Derived start_of(const Slab&) { return Derived{}; }

  static std::optional<T> item(const Run<T>& rest, const Derived&) { return rest.value; }

  static void items(const Run<T>& rest, const Derived&, std::optional<T>* out, std::uint64_t n) {
    std::fill_n(out, n, rest.value);
  }

  // The slab edit's two steps (splice.hpp), each the encoding's own: the
  // splice encoder of an edit at index deleting del items, and the seam
  // after the new values (the cursor to copy the rest of the slab from, none
  // when nothing is left).
  template <class SE = splice::SpliceEncoder<Derived>>
  static SE splice_encoder(std::uint64_t index, std::uint64_t del, const Slab& s) {
    return splice::Splicer<Derived>::splice_encoder(index, del, s);
  }
  template <class Enc>
  static std::optional<Derived> finalize_state(const Slab& s, Enc& enc, std::optional<Run<T>> post,
                                               Derived c) {
    return splice::Splicer<Derived>::finalize_state(s, enc, std::move(post), c);
  }

  // The one slab of a column of len nulls: 00 and len in unsigned LEB128;
  // the empty slab for len 0.
  static Slab init_empty(std::uint64_t len) {
    if (len == 0) return Slab();
    slab::writer::SlabWriter<T> w(slab::writer::SlabWriter<T>::kUnbounded, false);
    w.flush_null_run(len);
    auto slabs = std::move(w).finish();
    return slabs.empty() ? Slab() : slabs.back();
  }

  // The next run of count above 0, none at the end. REQUIRES: the bytes
  // decode (they were checked at load or written by an encoder); a decode
  // error is a broken invariant.
  std::optional<Run<T>> next(Bytes bytes) {
    auto& self = static_cast<Derived&>(*this);
    for (;;) {
      auto r = self.try_next(bytes);
      if (!r) ulno::base::invariant_failure("column slab does not decode: " + r.error().debug());
      if (!*r || (*r)->count > 0) return std::move(*r);
    }
  }

  // Reads the slab until `index` items are passed: the run holding item
  // index-1 and the cursor after it; (none, fresh cursor) for index 0.
  // REQUIRES: index <= slab.len().
  static std::pair<std::optional<Run<T>>, Derived> seek(std::uint64_t index, const Slab& slab) {
    Derived c = Derived::start_of(slab);
    if (index == 0) return {std::nullopt, c};
    const Bytes bytes = slab.bytes();
    for (;;) {
      auto run = c.next(bytes);
      ULNO_ASSERT(run.has_value(), "seek past the end of a slab");
      if (c.pos >= index) return {std::move(run), c};
    }
  }

  // Checks each slab: a run reaches its len and nothing with items follows.
  // The slabs are not changed. A failure is a broken invariant.
  static void check_slabs(std::span<const Slab> slabs) {
    for (const Slab& s : slabs) {
      auto [run, c] = Derived::seek(s.len(), s);
      ULNO_ASSERT(run.has_value(), "assertion failed: _run.is_some()");
      ULNO_ASSERT(!c.next(s.bytes()).has_value(), "assertion failed: _next.is_none()");
      ULNO_ASSERT(c.pos == s.len(), "slab holds more items than its len");
    }
  }

  // Appends the column of `values` (a range of std::optional<T>) to out, or
  // nothing when there are no values or all are null.
  template <class Range>
  static ByteRange encode_unless_empty(std::vector<std::uint8_t>& out, Range&& values) {
    const std::size_t start = out.size();
    typename Derived::State state;
    encoder::VecWriter<T> w(out);
    for (auto&& v : values) state.append(w, std::optional<T>(v));
    if (out.size() == start && state.holds_no_value()) return {start, start};
    state.flush(w);
    return {start, out.size()};
  }
};

}  // namespace tressel::cursor
