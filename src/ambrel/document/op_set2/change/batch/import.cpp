// The ops of an incoming change as change ops.
#include <string>
#include <utility>

#include "ambrel/document/op_set2/change/batch.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::batch {

namespace {

using ambrel::types::ActorId;
using op::ChangeOp;
using storage::change::change_op_columns::ChangeOpRecord;
using types::ObjId;
using types::OpId;

// The largest counter an op id can hold: convert casts the counter to 32 bits, so a change whose
// start_op plus op position goes past this is refused rather than wrapped.
constexpr std::uint64_t kMaxCounter = 0xffffffffu;

// "5@0a0b": a counter and an actor's hex text.
std::string id_text(OpId id, const op_set::OpSet& set) {
  // Indexes the set's actor table with the id's actor, so the id must already carry a set index,
  // as the ids that come out of mapped do, and not a change-local one.
  return std::to_string(id.counter()) + "@" + set.actors()[id.actor()].to_hex();
}

// The change's actor indexes (0 the author, then the others) as the set's.
std::expected<std::vector<std::uint32_t>, AmbrelError> actor_map(
    const op_set::OpSet& set, const ::ambrel::change::Change& c) {
  std::vector<std::uint32_t> map;
  map.reserve(1 + c.other_actors().size());
  // Position i of the map is change actor i and its value is the set's index. For example, an
  // author at set index 3 and one other actor at set index 1 give {3, 1}. The first actor the set
  // does not know fails the whole change, naming that actor in hex.
  const auto add = [&](const ActorId& a) {
    const op_set::ActorLookup found = set.lookup_actor(a);
    if (!found.found) return false;
    map.push_back(static_cast<std::uint32_t>(found.index));
    return true;
  };
  if (!add(c.actor_id()))
    return std::unexpected(AmbrelError::invalid_actor_id(c.actor_id().to_hex()));
  for (const ActorId& a : c.other_actors()) {
    if (!add(a)) return std::unexpected(AmbrelError::invalid_actor_id(a.to_hex()));
  }
  return map;
}

std::expected<OpId, AmbrelError> mapped(OpId id, const std::vector<std::uint32_t>& map) {
  // A change-local actor index past the change's actor list is refused here instead of reading
  // past the map; the counter is kept as it is.
  if (id.actor() >= map.size())
    return std::unexpected(AmbrelError::invalid_actor_index(id.actor()));
  return OpId(id.counter(), map[id.actor()]);
}

// An id the op refers to must come before it: a smaller counter.
std::expected<void, AmbrelError> earlier(OpId ref, const ChangeOp& op, const op_set::OpSet& set) {
  // Only counters are compared, and strictly, so an op that refers to its own counter fails
  // whatever the actor. For example, op 7@a with pred 7@b is refused.
  if (ref.counter() < op.id.counter()) return {};
  return std::unexpected(AmbrelError::invalid_change("op " + id_text(op.id, set) +
                                                     " refers to op " + id_text(ref, set) +
                                                     ", which does not come before it"));
}

std::expected<ChangeOp, AmbrelError> convert(ChangeOpRecord&& r, std::uint64_t counter,
                                             const std::vector<std::uint32_t>& map,
                                             const op_set::OpSet& set) {
  // Checked before the 32-bit cast below, which would otherwise wrap.
  if (counter > kMaxCounter)
    return std::unexpected(AmbrelError::invalid_change("counter too large"));
  const auto action = types::action_from_code(r.action);
  if (!action) {
    return std::unexpected(AmbrelError::invalid_change(
        "valid action (integer between 0 and 7), unexpected integer: " + std::to_string(r.action)));
  }
  ChangeOp op;
  // The op's counter comes from its position in the change and its actor is map[0], the author,
  // which actor_map always supplies on success.
  op.id = OpId(static_cast<std::uint32_t>(counter), map[0]);
  // Mapping the key can fail when an element key names an actor index the change does not have.
  auto key = r.key.map(map);
  if (!key) return std::unexpected(std::move(key).error());
  op.key = std::move(*key);
  if (!r.obj.is_root()) {
    auto obj = mapped(r.obj.id, map);
    if (!obj) return std::unexpected(obj.error());
    op.obj = ObjId{*obj};
  }
  for (const OpId p : r.pred) {
    auto pred = mapped(p, map);
    if (!pred) return std::unexpected(pred.error());
    op.pred.push_back(*pred);
  }
  op.insert = r.insert;
  op.action = *action;
  op.value = types::into_ref(std::move(r.value));
  if (r.mark_name) op.mark_name = types::CowStr::owned(std::move(*r.mark_name));
  op.expand = r.expand;

  // These ordering checks run only after every id is mapped, so id_text prints set actors. A HEAD
  // element key and the root object refer to no op and are skipped.
  if (!op.obj.is_root()) {
    if (auto e = earlier(op.obj.id, op, set); !e) return std::unexpected(e.error());
  }
  if (const auto* s = std::get_if<types::KeyRef::Seq>(&op.key.v); s && !s->elem.is_head()) {
    if (auto e = earlier(s->elem.id, op, set); !e) return std::unexpected(e.error());
  }
  for (const OpId p : op.pred) {
    if (auto e = earlier(p, op, set); !e) return std::unexpected(e.error());
  }
  return op;
}

}  // namespace

std::expected<void, AmbrelError> import_ops_to(const op_set::OpSet& set,
                                               const ::ambrel::change::Change& c,
                                               std::vector<ChangeOp>& out) {
  auto map = actor_map(set, c);
  if (!map) return std::unexpected(std::move(map).error());
  const storage::change::Change& stored = c.stored();
  auto ops = stored.ops_meta().iter(stored.ops_data());
  const std::size_t base = out.size();
  // Truncates `out` back to its length on entry, so a failed change leaves none of its ops behind
  // while earlier contents stay.
  const auto fail = [&](AmbrelError e) {
    out.resize(base);
    return std::unexpected(std::move(e));
  };
  // Ops are read in stored order, and op i gets counter start_op + i. For example, start_op 10
  // gives 10, 11, 12.
  for (std::uint64_t i = 0;; ++i) {
    if (ulno::platform::cancel_due(i)) return fail(AmbrelError::cancelled());
    auto next = ops.next();
    // The iterator yields an error, or an empty value at the end of the ops, or a record.
    if (!next) return fail(AmbrelError::invalid_change(next.error().message()));
    if (!*next) break;
    auto op = convert(std::move(**next), c.start_op() + i, *map, set);
    if (!op) return fail(std::move(op).error());
    out.push_back(std::move(*op));
  }
  return {};
}

}  // namespace ambrel::op_set2::change::batch
