// The column readers the row readers are made of, and how they step: each
// is a ColumnDataIter over one column and a row range, handing out one cell
// per row (absent for a null), nothing past the range.
#pragma once

#include <cstdint>
#include <optional>

#include "ambrel/operations/op_set2/columns.hpp"
#include "tressel/column_iter.hpp"

namespace ambrel::op_set2::op_set::op_iter {

using columns::ActionCursor;
using columns::ActorCursor;
using columns::BooleanCursor;
using columns::DeltaCursor;
using columns::MetaCursor;
using columns::StrCursor;
using columns::UintCursor;
using tressel::column_iter::PosRange;
using tressel::rle::IntCursor;

template <class C>
using Reader = tressel::column_iter::ColumnDataIter<C>;

// The reader of `col` over rows [range.start, range.end), both cut to the
// column's length.
template <class C>
Reader<C> reader(const columns::Column<C>& col, PosRange range) {
  const std::uint64_t len = col.len();
  const std::uint64_t start = range.start < len ? range.start : len;
  const std::uint64_t end = range.end < len ? range.end : len;
  return col.iter_range(PosRange{start, end < start ? start : end});
}

// Moves r past n cells (to the end of its range if fewer are left).
template <class C>
void skip(Reader<C>& r, std::uint64_t n) {
  if (n > 0) r.nth(n - 1);
}

}  // namespace ambrel::op_set2::op_set::op_iter
