// ColumnData: one column, its slabs held in a span tree in column order,
// with its item count and an edit counter. Made empty, loaded from saved
// bytes or built from values; read through iterators (column_iter.hpp) and
// queried (column_query.hpp); edited in place (splice); saved back as one
// byte string.
//
// The tree is never empty: a column of no items holds one slab with no
// bytes. The cursor type C fixes the encoding, the value type, the slab
// budget and the tree's weight (column_tree.hpp); loaded slabs share their
// bytes by reference count.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/column_iter.hpp"
#include "tressel/column_tree.hpp"
#include "tressel/copy_slab.hpp"
#include "tressel/cursor.hpp"
#include "tressel/pack.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/tree.hpp"
#include "tressel/splice.hpp"

namespace tressel::rle {
template <pack::Packable T, std::size_t B>
class RleCursor;
}  // namespace tressel::rle

namespace tressel::columndata {

using column_iter::ColumnDataIter;
using column_iter::PosRange;
using pack::Bytes;
using pack::PackError;

// The name a column's debug form gives its cursor type.
template <class C>
inline constexpr std::string_view kCursorName = "ColumnCursor";
template <>
inline constexpr std::string_view kCursorName<rle::RleCursor<std::uint64_t, 64>> = "UintCursor";
template <>
inline constexpr std::string_view kCursorName<rle::RleCursor<std::int64_t, 64>> = "IntCursor";
template <>
inline constexpr std::string_view kCursorName<rle::RleCursor<std::string_view, 128>> = "StrCursor";

template <cursor::ColumnCursor C>
class ColumnData {
 public:
  using Tree = column_tree::Tree<C>;
  using Value = typename C::Value;

  // A column of len nulls: one slab, 00 and len in unsigned LEB128 (no bytes
  // for len 0).
  static ColumnData init_empty(std::uint64_t len) {
    return ColumnData(len, Tree::load(column_tree::Element<C>(C::init_empty(len))));
  }

  // The column the cursor type's loader makes from bytes, cut at its slab
  // budget; the bytes are copied into the slabs.
  static std::expected<ColumnData, PackError> load_with(Bytes bytes) {
    auto loaded = C::load(bytes);
    if (!loaded) return std::unexpected(loaded.error());
    return from_loaded(std::move(*loaded));
  }

  // Empty bytes stand for a column of `len` nulls; otherwise the loaded
  // column must hold exactly `len` items (else InvalidLength(found, len)).
  // In a column whose items are its bytes (raw values) nulls take no bytes,
  // so empty bytes are a column of 0 items: InvalidLength(0, len) for any
  // other len, never a filler of len bytes.
  static std::expected<ColumnData, PackError> load_unless_empty(Bytes bytes, std::uint64_t len) {
    if constexpr (requires { requires C::kItemsAreBytes; }) {
      if (bytes.empty() && len != 0) return std::unexpected(PackError::invalid_length(0, len));
    }
    if (bytes.empty()) return init_empty(len);
    auto col = load_with(bytes);
    if (!col) return col;
    if (col->len_ != len) return std::unexpected(PackError::invalid_length(col->len_, len));
    return col;
  }

  // A column of the given optional values (a range of std::optional<Value>
  // or of values convertible to it). Borrowed text must outlive the call.
  template <class Range>
  static ColumnData from_iter(Range&& items) {
    encoder::Encoder<C> enc(false);
    for (auto&& v : items) enc.append(std::optional<Value>(v));
    return from_loaded(std::move(enc).into_slabs());
  }

  // A column of freshly built slabs (bounds set, none without items) and
  // their item count; no slabs gives the column of no items.
  static ColumnData from_loaded(cursor::LoadedColumn loaded) {
    const std::uint64_t len = loaded.len;
    return ColumnData(len, Tree::load(column_tree::elements_of<C>(std::move(loaded.slabs))));
  }

  std::uint64_t len() const noexcept { return len_; }
  std::uint64_t counter() const noexcept { return counter_; }
  const Tree& slabs() const noexcept { return slabs_; }

  // An iterator over the whole column, and one over positions [start, end)
  // (start past the end reads nothing). Both borrow the column, which must
  // outlive them unchanged.
  ColumnDataIter<C> iter() const { return ColumnDataIter<C>(&slabs_, 0, len_, counter_); }
  ColumnDataIter<C> iter_range(PosRange range) const {
    return ColumnDataIter<C>(&slabs_, range.start, range.end, counter_);
  }

  // Deletes del items at index and inserts `values` there (a range read
  // once, in order; its elements as the slab splice takes them, splice.hpp).
  // Returns the column's Acc at index (the summed weight of items
  // 0..index-1; 0 where the tree's weight keeps no Acc). Only the slab
  // holding index is re-encoded; a deletion that runs on removes the slabs it
  // covers whole and trims the next one at its start. Nothing happens, and 0
  // comes back, for no values and del 0; otherwise the edit counter rises by
  // one. Borrowed values must outlive the call; owned text values
  // (std::string, bare or optional, handed over as temporaries) are taken
  // over. REQUIRES: index + del <= len() (a range past the end is a broken
  // invariant, never clamped).
  template <std::ranges::input_range R>
  aggregate::Acc splice(std::uint64_t index, std::uint64_t del,
                        R&& values) requires splice::SpliceCursor<C> {
    ULNO_ASSERT(index <= len_, "assertion failed: index <= self.len");
    ULNO_ASSERT(del <= len_ - index, "assertion failed: index + del <= self.len");
    ULNO_ASSERT(!slabs_.is_empty(), "assertion failed: !self.slabs.is_empty()");
    auto first = std::ranges::begin(values);
    auto last = std::ranges::end(values);
    if (first == last && del == 0) return 0;

    const auto found = slabs_.get_where_or_last(slab::tree::ByPos{index});
    const std::size_t k = found.index;
    aggregate::Acc before = 0;
    if constexpr (slab::tree::BoundedWeight<column_tree::Weight<C>>) before = found.weight.acc;
    splice::SpliceResult r =
        splice::splice<C>(*found.element, index - found.weight.pos, del, std::move(first), last);
    C::compute_min_max(r.slabs);
    len_ = len_ + r.added - r.deleted;
    const std::size_t after = k + r.slabs.size();
    slabs_.splice(k, k + 1, column_tree::elements_of<C>(std::move(r.slabs)));
    ++counter_;

    std::uint64_t overflow = r.overflow;
    while (overflow > 0) {
      const slab::Slab* next = slabs_.get(after);
      ULNO_ASSERT(next != nullptr, "column splice deletes past the last slab");
      if (next->len() > overflow) {
        splice::SpliceResult t = splice::splice<C>(*next, 0, overflow);
        len_ -= t.deleted;
        C::compute_min_max(t.slabs);
        slabs_.splice(after, after + 1, column_tree::elements_of<C>(std::move(t.slabs)));
        break;
      }
      overflow -= next->len();
      len_ -= next->len();
      slabs_.remove(after);
    }
    if (slabs_.is_empty()) {
      ULNO_ASSERT(len_ == 0, "assertion failed: self.len == 0");
      slabs_.insert(0, column_tree::Element<C>());
    }
    return before + r.acc;
  }

  // Appends the column's bytes to out: a one-slab column as it is, a longer
  // one joined across its slab borders. Nothing for a column of no items.
  cursor::ByteRange save_to(std::vector<std::uint8_t>& out) const {
    const std::size_t start = out.size();
    if (len_ == 0) return {start, start};
    std::vector<slab::Slab> list;
    list.reserve(slabs_.len());
    for (std::size_t i = 0; i < slabs_.len(); ++i) list.push_back(*slabs_.get(i));
    encoder::save_slabs_to<C>(list, out);
    return {start, out.size()};
  }

  // Debug form: ColumnData { len: n, slabs: SpanTree {..}, counter: n,
  // _phantom: <cursor name> }.
  void debug(std::ostream& os) const {
    os << "ColumnData { len: " << len_ << ", slabs: ";
    slabs_.debug(os);
    os << ", counter: " << counter_ << ", _phantom: " << kCursorName<C> << " }";
  }

 private:
  ColumnData(std::uint64_t len, Tree tree) : len_(len), slabs_(std::move(tree)) {
    ULNO_ASSERT(!slabs_.is_empty(), "assertion failed: !slabs.is_empty()");
  }

  std::uint64_t len_ = 0;
  Tree slabs_;
  std::uint64_t counter_ = 0;
};

}  // namespace tressel::columndata
