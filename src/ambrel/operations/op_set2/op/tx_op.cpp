// The constructors of transaction ops.
#include "ambrel/operations/op_set2/op/tx_op.hpp"

#include <string>
#include <utility>

#include "base/invariant.hpp"

namespace ambrel::op_set2::op {

namespace {

using Resolved = op_set::found_op::ResolvedAction;

// An op of `action` (split into the columns' fields) with the given id,
// object, key and insert flag.
TxOp make(types::OpId id, types::ObjId obj, types::ObjType obj_type, types::KeyRef key, bool insert,
          ambrel::types::OpType&& action) {
  // decompose splits the operation type into the action tag and the value, expand flag and
  // optional mark name, which are stored in separate columns. The action is moved in, so the
  // caller's OpType is consumed.
  types::Decomposed d = types::decompose(std::move(action));
  TxOp op;
  op.id = id;
  op.obj = obj;
  op.key = std::move(key);
  op.insert = insert;
  op.action = d.action;
  op.value = std::move(d.value);
  op.expand = d.expand;
  // The builder's mark name is set only when decompose yields one, and it is kept as an owned
  // string.
  if (d.mark_name) op.mark_name = types::CowStr::owned(std::move(*d.mark_name));
  op.obj_type = obj_type;
  return op;
}

// The operation type a resolved action carries, and whether it only
// clears conflicts.
std::pair<ambrel::types::OpType, bool> unpack(Resolved&& action) {
  // A ClearConflicts answer gives its own action paired with true. map and at_elem store that flag
  // as noop, which suppresses the op's patch.
  if (auto* c = std::get_if<Resolved::ClearConflicts>(&action.v))
    return {std::move(c->action), true};
  auto* a = std::get_if<Resolved::Apply>(&action.v);
  // An answer that is neither ClearConflicts nor Apply fails here, which is the REQUIRES of map
  // and at_elem.
  ULNO_ASSERT(a != nullptr, "a local op is built only from an action to apply");
  return {std::move(a->action), false};
}

types::KeyRef elem_key(types::ElemId elem) {
  // A sequence key is the id of an element. For an insert, it is the element that the new one goes
  // after.
  return types::KeyRef{types::KeyRef::Seq{elem}};
}

}  // namespace

TxOp TxOp::insert_val(types::OpId id, std::uint64_t pos, types::ObjId obj, types::ObjType obj_type,
                      types::ScalarValue value, types::ElemId elem) {
  // Built directly rather than through make, because a scalar insert is always a Set with no
  // expand and no mark name. index keeps its default 0.
  TxOp op;
  op.id = id;
  op.obj = obj;
  op.key = elem_key(elem);
  op.insert = true;
  op.action = types::Action::Set;
  op.value = std::move(value);
  op.pos = pos;
  op.obj_type = obj_type;
  return op;
}

TxOp TxOp::insert_op(types::OpId id, std::uint64_t pos, std::uint64_t index, types::ObjId obj,
                     types::ObjType obj_type, ambrel::types::OpType action, types::ElemId elem) {
  // Unlike insert_val, this records the visible index, so the patch knows where the element lands.
  TxOp op = make(id, obj, obj_type, elem_key(elem), true, std::move(action));
  op.index = index;
  op.pos = pos;
  return op;
}

TxOp TxOp::map(types::OpId id, std::uint64_t pos, types::ObjId obj, types::ObjType obj_type,
               op_set::found_op::ResolvedAction action, std::string_view key, PredList pred) {
  // The Apply or ClearConflicts answer is unwrapped before decomposing. Only the flag survives, as
  // noop.
  auto [type, clear] = unpack(std::move(action));
  // The key is copied into an owned string, so the caller's view need not outlive the op.
  TxOp op = make(id, obj, obj_type,
                 types::KeyRef{types::KeyRef::Map{types::CowStr::owned(std::string(key))}}, false,
                 std::move(type));
  op.pred = std::move(pred);
  op.pos = pos;
  op.noop = clear;
  return op;
}

TxOp TxOp::at_elem(types::OpId id, std::uint64_t pos, std::uint64_t index, types::ObjId obj,
                   types::ObjType obj_type, op_set::found_op::ResolvedAction action,
                   types::ElemId elem, PredList pred) {
  auto [type, clear] = unpack(std::move(action));
  TxOp op = make(id, obj, obj_type, elem_key(elem), false, std::move(type));
  op.pred = std::move(pred);
  op.pos = pos;
  op.index = index;
  op.noop = clear;
  return op;
}

TxOp TxOp::list_del(types::OpId id, std::uint64_t index, types::ObjId obj, types::ObjType obj_type,
                    types::ElemId elem, std::span<const Op> found) {
  // Built directly because a delete carries no value. insert stays false, and pos stays 0 since
  // the delete becomes no row.
  TxOp op;
  op.id = id;
  op.obj = obj;
  op.key = elem_key(elem);
  op.action = types::Action::Delete;
  // Every found op becomes a pred, in the order of `found`. An empty span gives a delete with no
  // preds.
  for (const Op& f : found) op.pred.push_back(f.id);
  op.index = index;
  op.obj_type = obj_type;
  return op;
}

}  // namespace ambrel::op_set2::op
