// The ops of an incoming change as change ops, actors in the document's
// table.
#include <utility>
#include <vector>

#include "ambrel/changes/op_set2/change/import_ops.hpp"
#include "ambrel/document/op_set2/change/batch.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::batch {

std::expected<void, AmbrelError> import_ops_to(const op_set::OpSet& set,
                                               const ::ambrel::change::Change& c,
                                               op::BatchOps& out) {
  // The change's actor indexes (0 the author, then the others) as the
  // set's.
  std::vector<std::uint32_t> map;
  map.reserve(1 + c.other_actors().size());
  const auto add = [&](const ambrel::types::ActorId& a) {
    const op_set::ActorLookup found = set.lookup_actor(a);
    if (!found.found) return false;
    map.push_back(static_cast<std::uint32_t>(found.index));
    return true;
  };
  if (!add(c.actor_id()))
    return std::unexpected(AmbrelError::invalid_actor_id(c.actor_id().to_hex()));
  for (const ambrel::types::ActorId& a : c.other_actors()) {
    if (!add(a)) return std::unexpected(AmbrelError::invalid_actor_id(a.to_hex()));
  }
  const std::size_t base = out.ops.size();
  auto imported = import_ops(c.stored(), map, set.actors(), 0, out, Declared::Counters);
  if (!imported) return std::unexpected(AmbrelError::invalid_change(imported.error().message()));
  if (imported->refused) {
    out.truncate(base);
    return std::unexpected(std::move(*imported->refused));
  }
  return {};
}

}  // namespace ambrel::op_set2::change::batch
