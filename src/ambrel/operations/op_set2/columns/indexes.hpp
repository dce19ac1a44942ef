// The index columns: derived from the operation rows at load and kept
// current by every edit, never stored. One cell per row, except `inc`, which
// has one cell per successor entry beside succ_actor and succ_ctr:
//
//   text_width  unsigned   the op's width in the text encoding when it is
//                          visible, else null (a mark 0, a string its width,
//                          anything else the width of U+FFFC)
//   top         boolean    the last visible op of its object-and-key group
//   visible     boolean    not an Increment, and every successor (if any) an
//                          increment of it
//   inc         signed     the amount of a successor that increments a
//                          counter op, else null
//   marks       the mark index: mark begin, mark end or null
//
// Summing text_width over rows gives text lengths; summing `visible` counts
// visible ops: queries seek by these sums.
#pragma once

#include "ambrel/operations/op_set2/op_set/mark_index.hpp"
#include "tressel/boolean.hpp"
#include "tressel/columndata.hpp"
#include "tressel/rle.hpp"

namespace ambrel::op_set2::columns {

template <class C>
using Column = tressel::columndata::ColumnData<C>;

struct Indexes {
  Column<tressel::rle::UintCursor> text_width;
  Column<tressel::boolean::BooleanCursor> top;
  Column<tressel::boolean::BooleanCursor> visible;
  Column<tressel::rle::IntCursor> inc;
  op_set::mark_index::MarkIndexColumn marks;

  // Every column empty.
  static Indexes make_default();
};

}  // namespace ambrel::op_set2::columns
