// The CRDT document.
#include "ambrel/ambrel.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "ambrel/op_set2/change/batch.hpp"
#include "platform/crypto.hpp"

namespace ambrel {

namespace {

types::ActorId random_actor() {
  std::array<std::uint8_t, 16> id;
  ulno::platform::random_bytes(id);
  return types::ActorId(id);
}

}  // namespace

// A new document takes a fresh random actor id that is not yet in the actor table; heads are left
// for callers such as from_parts to set.
Ambrel::Ambrel(op_set2::op_set::OpSet op_set, change_graph::ChangeGraph graph)
    : change_graph_(std::move(graph)),
      op_set_(std::move(op_set)),
      own_actor_(Unregistered{random_actor()}) {}

// Heads come from the graph, and then actors with no changes are dropped, so the op set and the
// graph are left with the same actor numbering.
Ambrel Ambrel::from_parts(op_set2::op_set::OpSet op_set, change_graph::ChangeGraph graph) {
  Ambrel doc(std::move(op_set), std::move(graph));
  doc.heads_ = doc.change_graph_.heads();
  doc.remove_unused_actors();
  return doc;
}

void Ambrel::remove_unused_actors() {
  // Removing an actor renumbers only those above it, so one pass from the
  // top removes what scanning again after each removal would.
  for (std::size_t i = change_graph_.seq_index().size(); i-- > 0;) {
    if (!change_graph_.seq_index()[i].empty()) continue;
    // The own actor's index is read before the removal. If it is the removed actor, it becomes
    // Unregistered, keeping its id. If it sits above, it shifts down by one: with an index of 5,
    // removing 2 gives 4.
    if (auto* r = std::get_if<Registered>(&own_actor_)) {
      if (r->index == i) {
        own_actor_ = Unregistered{op_set_.actors()[i]};
      } else if (r->index > i) {
        --r->index;
      }
    }
    // Both tables drop the same index, so they keep matching.
    op_set_.remove_actor(i);
    change_graph_.remove_actor(i);
  }
}

std::expected<void, error::AmbrelError> Ambrel::import_ops_to(
    const change::Change& c, std::vector<op_set2::op::ChangeOp>& out) const {
  return op_set2::change::batch::import_ops_to(op_set_, c, out);
}

std::expected<void, error::AmbrelError> Ambrel::apply_changes(std::vector<change::Change> changes,
                                                              patches::patch_log::PatchLog& log) {
  // The batch renumbers the table; the own actor is found again by its id.
  std::optional<types::ActorId> own;
  if (const auto* r = std::get_if<Registered>(&own_actor_)) own = op_set_.actors()[r->index];
  auto applied =
      op_set2::change::batch::apply_changes(op_set_, change_graph_, std::move(changes), log);
  // Heads and the own actor are refreshed even when the batch returns an error.
  heads_ = change_graph_.heads();
  if (own) {
    const auto found = op_set_.lookup_actor(*own);
    if (found.found) {
      own_actor_ = Registered{found.index};
    } else {
      own_actor_ = Unregistered{std::move(*own)};
    }
  }
  return applied;
}

std::vector<types::ChangeHash> Ambrel::get_heads() const {
  return std::vector<types::ChangeHash>(heads_.begin(), heads_.end());
}

}  // namespace ambrel
