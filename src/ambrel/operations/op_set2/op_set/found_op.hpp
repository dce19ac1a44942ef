// The ops found at one map key or sequence element, and the grouping that
// finds them.
//
// OpsFound: the visible ops of one key or element in row order (the last
// one wins), where their rows lie (`range`), and where a new op for that
// key goes (`end_pos`, the row after the last one). For a sequence lookup
// `index` is the visible position at which the found element starts.
//
// OpsFoundIter: splits a row range of one object into groups (the rows of
// one map key, or an element's insert and the ops on it; mark rows are
// passed over) and yields the groups that have an op visible as of its
// clock (now without one), each counter summed as of it. Example, rows of a
// list as of a clock that covers every op but the delete of b:
//   insert a | insert b, its delete (not covered) | insert c, deleted
//   -> {ops [a], range 0..1}, {ops [b], range 1..2}; c's group has no
//      visible op and is not yielded.
//
// resolve_action: what a local put or delete must do given the ops found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ambrel/values/clock.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/rows.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::op_set::found_op {

using op_iter::PosRange;

// What resolve_action decides.
struct ResolvedAction {
  // The put would write what the winner already holds while other ops
  // conflict with it: the winner has left `ops`, and the others are to be
  // deleted with `action` (a delete).
  struct ClearConflicts {
    ambrel::types::OpType action;
  };
  struct Apply {
    ambrel::types::OpType action;
  };
  struct NoOp {};
  std::variant<ClearConflicts, Apply, NoOp> v;
};

struct OpsFound {
  std::vector<op::Op> ops;
  std::uint64_t index = 0;
  std::uint64_t end_pos = 0;
  PosRange range;

  // A put of a scalar that the last op (a Set) already holds: NoOp when it
  // is the only op, else the last op is taken out and the rest are
  // ClearConflicts with a delete. A delete where nothing is visible: NoOp.
  // Anything else: Apply with `action`.
  ResolvedAction resolve_action(ambrel::types::OpType action);
};

class OpsFoundIter {
 public:
  // The groups of `ops`'s rows as of `clock` (a copy; none: now).
  OpsFoundIter(op_iter::OpIter ops, std::optional<clock::Clock> clock)
      : ops_(std::move(ops)), clock_(std::move(clock)) {}

  // The next group with a visible op; none when the rows run out.
  std::optional<OpsFound> next();

 private:
  // A group's key: a map key, or the element an insert makes or an op
  // names.
  using GroupKey = std::variant<std::monostate, std::string, ambrel::types::ElemId>;

  // The next row that is not a Mark.
  std::optional<op::Op> next_op();
  static bool same_key(const GroupKey& k, const op::Op& op);
  static GroupKey key_of(const op::Op& op);

  op_iter::OpIter ops_;
  std::optional<clock::Clock> clock_;
  std::optional<OpsFound> current_;
  GroupKey key_;
};

}  // namespace ambrel::op_set2::op_set::found_op
