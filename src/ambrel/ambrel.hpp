// Ambrel: the CRDT document. It owns the operation set (every operation,
// the sorted actor table), the change graph (the history of changes), the
// set of current heads and the document's own actor.
//
// For now a document is made only from the parts a loaded document chunk
// gives (storage/document.hpp, Document::reconstruct); reading and editing
// come later.
//
// Own actor: a fresh random 16-byte id, not in the actor table
// (Unregistered) until a transaction needs it.
#pragma once

#include <cstddef>
#include <expected>
#include <set>
#include <variant>
#include <vector>

#include "ambrel/change_graph.hpp"
#include "ambrel/error.hpp"
#include "ambrel/op_set2/op_set.hpp"
#include "ambrel/types.hpp"

namespace ambrel::op_set2::op {
struct ChangeOp;  // op_set2/op/change_op.hpp
}  // namespace ambrel::op_set2::op
namespace ambrel::patches::patch_log {
class PatchLog;  // patches/patch_log.hpp
}  // namespace ambrel::patches::patch_log

namespace ambrel {

class Ambrel {
 public:
  struct Unregistered {
    types::ActorId id;
  };
  struct Registered {
    std::size_t index;  // into the actor table
  };
  using Actor = std::variant<Unregistered, Registered>;

  // The document holding a loaded operation set (indexes installed) and a
  // finished change graph. The heads are the graph's; every actor of the
  // table that no change is by is removed, from the highest index down.
  // REQUIRES: no stored op, object, key or successor names an actor that no
  // change is by (the loader checks it).
  static Ambrel from_parts(op_set2::op_set::OpSet op_set, change_graph::ChangeGraph graph);

  const op_set2::op_set::OpSet& op_set() const noexcept { return op_set_; }
  const change_graph::ChangeGraph& change_graph() const noexcept { return change_graph_; }
  const Actor& own_actor() const noexcept { return own_actor_; }

  // The heads, ascending bytewise.
  std::vector<types::ChangeHash> get_heads() const;

  // Appends the ops of change `c` to `out` as change ops, actors looked up
  // in this document's table (op_set2/change/batch.hpp, import_ops_to).
  // REQUIRES: `c` is verified.
  std::expected<void, error::AmbrelError> import_ops_to(
      const change::Change& c, std::vector<op_set2::op::ChangeOp>& out) const;

  // Applies `changes` in one batch, in the order given: each after its
  // dependencies and its actor's previous change (op_set2/change/batch.hpp,
  // which lists the errors). Events go to `log`. A failure leaves the
  // document part-changed: its caller drops it.
  std::expected<void, error::AmbrelError> apply_changes(std::vector<change::Change> changes,
                                                        patches::patch_log::PatchLog& log);

 private:
  Ambrel(op_set2::op_set::OpSet op_set, change_graph::ChangeGraph graph);
  // Removes every actor no change is by.
  void remove_unused_actors();

  change_graph::ChangeGraph change_graph_;
  op_set2::op_set::OpSet op_set_;
  std::set<types::ChangeHash> heads_;  // ordered: get_heads needs no sort
  Actor own_actor_;
};

}  // namespace ambrel
