// The CRDT document.
#include "ambrel/ambrel.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "platform/crypto.hpp"

namespace ambrel {

namespace {

types::ActorId random_actor() {
  std::array<std::uint8_t, 16> id;
  ulno::platform::random_bytes(id);
  return types::ActorId(id);
}

}  // namespace

Ambrel::Ambrel(op_set2::op_set::OpSet op_set, change_graph::ChangeGraph graph)
    : change_graph_(std::move(graph)),
      op_set_(std::move(op_set)),
      own_actor_(Unregistered{random_actor()}) {}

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
    if (auto* r = std::get_if<Registered>(&own_actor_)) {
      if (r->index == i) {
        own_actor_ = Unregistered{op_set_.actors()[i]};
      } else if (r->index > i) {
        --r->index;
      }
    }
    op_set_.remove_actor(i);
    change_graph_.remove_actor(i);
  }
}

std::vector<types::ChangeHash> Ambrel::get_heads() const {
  return std::vector<types::ChangeHash>(heads_.begin(), heads_.end());
}

}  // namespace ambrel
