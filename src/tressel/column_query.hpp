// Queries on a whole column: an item with the accumulated weight before it,
// the weight between two positions, the positions of one value in a sorted
// column, and the rebuilding of a column through a mapping of its values.
//
// Each finds the slab that holds a position with one span-tree search and
// decodes only that slab; the tree supplies the weight of all slabs before
// it. Positions past the end are clamped: an absent item, an empty range at
// the end. No query fails on a column's own slabs.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/column_iter.hpp"
#include "tressel/columndata.hpp"
#include "tressel/cursor.hpp"
#include "tressel/run.hpp"

namespace tressel::column_query {

using aggregate::Acc;
using column_iter::PosRange;
using columndata::ColumnData;

// An item (absent value: null), the weight of every item before it, and its
// position.
template <class T>
struct ItemWithAcc {
  std::optional<T> item;
  Acc acc = 0;
  std::uint64_t index = 0;
  friend bool operator==(const ItemWithAcc&, const ItemWithAcc&) = default;
};

// The weight of the items between two positions, and the item at the
// second (absent when null or at or past the end).
template <class T>
struct AccDelta {
  Acc acc = 0;
  std::optional<T> item;
  friend bool operator==(const AccDelta&, const AccDelta&) = default;
};

// The item at `index` with the weight before it; absent at or past len().
template <cursor::ColumnCursor C>
std::optional<ItemWithAcc<typename C::Value>> get_with_acc(const ColumnData<C>& col,
                                                           std::uint64_t index) {
  if (index >= col.len()) return std::nullopt;
  auto it = col.iter_range(PosRange{index, index + 1});
  const Acc acc = it.current_acc();
  auto item = it.next();
  if (!item) return std::nullopt;
  return ItemWithAcc<typename C::Value>{std::move(*item), acc, index};
}

// The weight of the items in [index1, index2) (a count of true items in a
// boolean column) and the item at index2. REQUIRES: index1 <= index2.
template <cursor::ColumnCursor C>
AccDelta<typename C::Value> get_acc_delta(const ColumnData<C>& col, std::uint64_t index1,
                                          std::uint64_t index2) {
  ULNO_ASSERT(index1 <= index2, "assertion failed: index1 <= index2");
  const std::uint64_t len = col.len();
  const std::uint64_t p1 = index1 < len ? index1 : len;
  const std::uint64_t p2 = index2 < len ? index2 : len;
  const Acc w1 = col.iter_range(PosRange{p1, p1}).current_acc();
  auto it = col.iter_range(PosRange{p2, p2 < len ? p2 + 1 : len});
  const Acc w2 = it.current_acc();
  AccDelta<typename C::Value> out{w2 > w1 ? w2 - w1 : 0, std::nullopt};
  if (auto item = it.next()) out.item = std::move(*item);
  return out;
}

// In a column sorted ascending within `range` (null first; text byte-wise,
// a text before its longer extensions): the positions in the range that
// hold `value` (absent: nulls), or the empty range at the first greater
// item, at the range's end or at the column's end.
template <cursor::ColumnCursor C>
PosRange scope_to_value(const ColumnData<C>& col, const std::optional<typename C::Value>& value,
                        PosRange range) {
  auto it = col.iter();
  return it.seek_to_value(value, range);
}

// Replaces the column by one in which every value v is mapping(v); nulls
// stay null. The length is kept, the counter starts again at 0 and the old
// slabs are released. `mapping` is called once per run; a text it returns
// must be UTF-8 and stay valid until remap returns.
template <cursor::ColumnCursor C, class Mapping>
void remap(ColumnData<C>& col, Mapping&& mapping) {
  using T = typename C::Value;
  encoder::Encoder<C> enc(false);
  auto it = col.iter();
  it.for_each_run([&](const Run<T>& run) {
    Run<T> mapped{run.count, std::nullopt};
    if (run.value) mapped.value = mapping(*run.value);
    enc.append_chunk(mapped);
  });
  col = ColumnData<C>::from_loaded(std::move(enc).into_slabs());
}

}  // namespace tressel::column_query
