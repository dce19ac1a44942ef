// TxOp: an operation made by a local transaction, on its way into the rows
// and into the transaction's change. It is the bare operation (OpBuilder)
// with the row before which it goes, the visible index it affects (for the
// patch of a list or text edit), whether its patch is suppressed, and the
// type of the object it acts on. A new operation has no successors yet, so
// Columns::splice reads an empty successor list from it.
//
// The constructors, by what the transaction does:
//   insert_val   a new sequence element holding a scalar (a Set), after
//                `elem`; index 0
//   insert_op    a new sequence element of any operation type, after `elem`
//                (named apart from the `insert` flag it sets)
//   map          a put, make, increment or delete at a map key; with a
//                ClearConflicts answer a Delete whose patch is suppressed
//   at_elem      the same at an existing sequence element
//   list_del     a Delete of an element, superseding every op found there;
//                it becomes no row, so its position is 0
// Example: TxOp::map(OpId(5, 0), 3, root, Map, Apply(Put(Int(1))), "a", [])
// is a Set of Int 1 at key "a" with no preds, going before row 3.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op/change_op.hpp"
#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "ambrel/operations/op_set2/op_set/found_op.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::op {

struct TxOp : OpBuilder {
  // The visible index the op affects (0 for insert_val and map).
  std::uint64_t index = 0;
  // The row before which it goes (0 for a delete, which makes no row).
  std::uint64_t pos = 0;
  // It only removes values that conflict with an unchanged winner: no patch.
  bool noop = false;
  types::ObjType obj_type = types::ObjType::Map;
  // A new op has no successors (what Columns::splice reads).
  static constexpr std::array<SuccEntry, 0> succ{};

  // A Set of `value` inserted after `elem` of sequence `obj`.
  static TxOp insert_val(types::OpId id, std::uint64_t pos, types::ObjId obj,
                         types::ObjType obj_type, types::ScalarValue value, types::ElemId elem);
  // An element made by `action` inserted after `elem`, at visible `index`.
  static TxOp insert_op(types::OpId id, std::uint64_t pos, std::uint64_t index, types::ObjId obj,
                        types::ObjType obj_type, ambrel::types::OpType action, types::ElemId elem);
  // The resolved `action` at map key `key`, superseding `pred`.
  // REQUIRES: `action` is ClearConflicts or Apply.
  static TxOp map(types::OpId id, std::uint64_t pos, types::ObjId obj, types::ObjType obj_type,
                  op_set::found_op::ResolvedAction action, std::string_view key, PredList pred);
  // The resolved `action` at element `elem` (visible `index`), superseding
  // `pred`. REQUIRES: `action` is ClearConflicts or Apply.
  static TxOp at_elem(types::OpId id, std::uint64_t pos, std::uint64_t index, types::ObjId obj,
                      types::ObjType obj_type, op_set::found_op::ResolvedAction action,
                      types::ElemId elem, PredList pred);
  // A Delete of element `elem` (visible `index`) superseding each op of
  // `found`, in order.
  static TxOp list_del(types::OpId id, std::uint64_t index, types::ObjId obj,
                       types::ObjType obj_type, types::ElemId elem, std::span<const Op> found);
};

}  // namespace ambrel::op_set2::op
