// Hydrated values inserted into a sequence: each value one element, a value
// that is a map, list or text filled with operations of its own, level by
// level (breadth first).
//
// Order. The elements come first, one op each, consecutive counters in
// value order; then each new object is filled in the order it was made,
// which is the order of its id: a map's entries by key (bytewise), a
// list's elements in order, a text's characters. An object found while
// filling joins the back of the queue. Example: [1, {b: 2, a: [3]}, "x"
// as text] into an empty list by actor 0 from counter 1 gives ops 1-3 (the
// elements), 4 (key a: a list) and 5 (key b = 2), 6 (the character x), 7
// (the inner list's 3).
//
// Rows. Each new object's ops are spliced, as one run, where the operation
// set's object order puts that object: after every row when its id is the
// highest of the document (a transaction on the current state), before the
// rows of a concurrent change's object with a higher id otherwise.
//
// Patches (an active log): an Insert per element of a list, a PutMap per
// map entry, one splice per text.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>

#include "ambrel/values/error.hpp"
#include "ambrel/values/hydrate.hpp"
#include "ambrel/document/transaction/inner.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::transaction::inner {

// What a hydrated value becomes: the object it makes (none for a scalar)
// and the operation type that makes it. No value makes a Table.
struct ValueOp {
  std::optional<ObjType> object;
  ambrel::types::OpType type;
};
ValueOp value_to_op_type(const hydrate::Value& value);

// A new object still to be filled, with the value that holds its content
// (borrowed: it must outlive the fill).
struct NestedObject {
  ObjId id;
  ObjType type;
  const hydrate::Value* value;
};

// Fills the queued objects breadth first (the order above), each in its
// own run. Errors: InvalidOp(type) for an object whose value is not of its
// type, or a Table. REQUIRES: the transaction has an id for every op the
// queued values need (ops_needed); each queued object was made by this
// transaction and has no rows yet.
std::expected<void, AmbrelError> batch_bfs(TransactionInner& tx, Ambrel& doc, PatchLog& log,
                                           std::deque<NestedObject>& queue);

// The ops that inserting `value` makes, its contents included: 1 for a
// scalar or an empty object, a text's code points at most (a grapheme
// cluster holds one or more).
std::uint64_t ops_needed(const hydrate::Value& value);

}  // namespace ambrel::transaction::inner
