// MapWalker: the walk of one map object in a batch. The object's new ops,
// sorted by key and id, are merged with its rows in row order (which is
// also by key and id): each new op goes in before the first row that sorts
// after it, takes over the successors the batch gives it, and feeds the
// key's value state, which reports each key's change as it closes. The
// walk reads the object's rows only up to the end of the last key that
// holds a new op.
#pragma once

#include <span>

#include "ambrel/document/op_set2/change/batch/walk.hpp"

namespace ambrel::op_set2::change::batch {

class MapWalker : ObjectWalk {
 public:
  // `rows` are the object's rows (empty, where they belong, for an object
  // the batch makes).
  MapWalker(Shared& shared, std::span<op::ChangeOp> ops, ObjId obj, op_set::PosRange rows)
      : ObjectWalk(shared, ops, obj, false), rows_(rows) {}

  // Places every op (its `pos`, successors and `shadowed`), collecting
  // successor records and top-flag updates and recording events. False,
  // with the ops left half placed, when an op is an insert or has an
  // element key: a map holds neither.
  bool run();

 private:
  // An existing row: its successors, then (unless `same_key`) the key
  // change it makes, then what it records.
  void process(op::Op& e, bool same_key);
  // The walk moves on to the map key `key`.
  void change_key(std::string_view key);

  op_set::PosRange rows_;
};

}  // namespace ambrel::op_set2::change::batch
