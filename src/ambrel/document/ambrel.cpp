// The CRDT document: creation, the actor table, the heads and the history,
// exported ids, and the starting values of a transaction.
#include "ambrel/document/ambrel.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "ambrel/document/op_set2/change/batch.hpp"
#include "base/invariant.hpp"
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

Ambrel Ambrel::make() {
  return Ambrel(op_set2::op_set::OpSet(types::TextEncoding::UnicodeCodePoint),
                change_graph::ChangeGraph(0));
}

Ambrel Ambrel::from_parts(op_set2::op_set::OpSet op_set, change_graph::ChangeGraph graph) {
  Ambrel doc(std::move(op_set), std::move(graph));
  doc.remove_unused_actors();
  return doc;
}

std::size_t Ambrel::put_actor(types::ActorId actor) {
  const auto at = op_set_.lookup_actor(actor);
  if (at.found) return at.index;
  op_set_.insert_actor(at.index, std::move(actor));
  change_graph_.insert_actor(at.index);
  if (auto* r = std::get_if<Registered>(&own_actor_); r != nullptr && r->index >= at.index) {
    r->index += 1;
  }
  return at.index;
}

std::size_t Ambrel::put_actor_ref(const types::ActorId& actor) {
  const auto at = op_set_.lookup_actor(actor);
  if (at.found) return at.index;
  return put_actor(actor);
}

std::size_t Ambrel::get_or_create_actor_index() {
  if (const auto* r = std::get_if<Registered>(&own_actor_)) return r->index;
  const std::size_t index = put_actor(std::get<Unregistered>(own_actor_).id);
  own_actor_ = Registered{index};
  return index;
}

void Ambrel::forget_actor(std::size_t index) {
  auto* r = std::get_if<Registered>(&own_actor_);
  if (r == nullptr || r->index < index) return;
  if (r->index > index) {
    r->index -= 1;
    return;
  }
  ULNO_ASSERT(index < op_set_.actors().size(), "index out of bounds: actor index past the table");
  own_actor_ = Unregistered{op_set_.actors()[index]};
}

void Ambrel::remove_actor(std::size_t index) {
  forget_actor(index);
  op_set_.remove_actor(index);
  change_graph_.remove_actor(index);
}

void Ambrel::remove_unused_actors() {
  // Removing an actor renumbers only those above it, so one pass from the
  // top removes what scanning again after each removal would.
  for (std::size_t i = change_graph_.seq_index().size(); i-- > 0;) {
    if (change_graph_.seq_index()[i].empty()) remove_actor(i);
  }
}

std::expected<void, error::AmbrelError> Ambrel::import_ops_to(const change::Change& c,
                                                              op_set2::op::BatchOps& out) const {
  return op_set2::change::batch::import_ops_to(op_set_, c, out);
}

std::expected<void, error::AmbrelError> Ambrel::apply_changes(std::vector<change::Change> changes,
                                                              patches::patch_log::PatchLog& log) {
  return apply_batch(std::move(changes), &log);
}

std::expected<void, error::AmbrelError> Ambrel::apply_batch(std::vector<change::Change> changes,
                                                            patches::patch_log::PatchLog* log) {
  storage::load::LoadedBatch batch;
  std::vector<std::uint32_t> order;
  order.reserve(changes.size());
  for (change::Change& c : changes) {
    order.push_back(static_cast<std::uint32_t>(batch.size()));
    if (auto held = batch.add_held(std::move(c)); !held)
      return std::unexpected(error::AmbrelError::load(std::move(held).error()));
  }
  return apply_batch(batch, order, log);
}

std::expected<void, error::AmbrelError> Ambrel::apply_batch(storage::load::LoadedBatch& batch,
                                                            std::span<const std::uint32_t> order,
                                                            patches::patch_log::PatchLog* log,
                                                            bool in_turn) {
  // The batch renumbers the table; the own actor is found again by its id.
  std::optional<types::ActorId> own;
  if (const auto* r = std::get_if<Registered>(&own_actor_)) own = op_set_.actors()[r->index];
  auto applied = op_set2::change::batch::apply_loaded_batch(op_set_, change_graph_, batch, order,
                                                            log, in_turn);
  if (own) {
    const auto found = op_set_.lookup_actor(*own);
    if (found.found) {
      own_actor_ = Registered{found.index};
    } else {
      own_actor_ = Unregistered{std::move(*own)};
    }
  }
  if (applied) remove_unused_actors();
  return applied;
}

std::vector<types::ChangeHash> Ambrel::get_heads() const {
  return change_graph_.heads();
}

std::expected<void, change_graph::AddChangeError> Ambrel::update_history(const change::Change& c) {
  if (change_graph_.node(c.hash())) return {};
  const auto actor = op_set_.lookup_actor(c.actor_id());
  ULNO_ASSERT(actor.found, "Change's actor not already in the document");
  if (auto added = change_graph_.add_change(c, actor.index); !added) {
    return std::unexpected(std::move(added).error());
  }
  return {};
}

std::expected<types::OpId, error::AmbrelError> Ambrel::exid_to_opid(const exid::ExId& id) const {
  if (id.is_root()) return types::OpId(0, 0);
  const auto& x = id.id();
  const auto actors = op_set_.actors();
  std::size_t index = x.index;
  if (index >= actors.size() || !(actors[index] == x.actor)) {
    const auto at = op_set_.lookup_actor(x.actor);
    index = at.found ? at.index : SIZE_MAX;
  }
  // A counter or index past 32 bits names nothing stored (ids come from
  // callers, so this is their error, not a broken invariant).
  if (index > UINT32_MAX || x.counter > UINT32_MAX) {
    return std::unexpected(
        error::AmbrelError::invalid_obj_id(std::to_string(x.counter) + "@" + x.actor.to_hex()));
  }
  return types::OpId(static_cast<std::uint32_t>(x.counter), static_cast<std::uint32_t>(index));
}

std::expected<std::pair<types::ObjId, types::ObjType>, error::AmbrelError> Ambrel::exid_to_obj(
    const exid::ExId& id) const {
  auto op = exid_to_opid(id);
  if (!op) return std::unexpected(std::move(op).error());
  const types::ObjId obj{*op};
  if (obj.is_root()) return std::pair{types::ObjId::root(), types::ObjType::Map};
  const op_set2::op_set::ObjInfo* found = op_set_.obj_info().find(obj);
  if (found == nullptr) return std::unexpected(error::AmbrelError::not_an_object());
  return std::pair{obj, found->typ};
}

TransactionArgs Ambrel::transaction_args(std::optional<std::span<const types::ChangeHash>> heads) {
  const auto& seq_index = change_graph_.seq_index();
  const auto changes_of = [this](std::size_t actor) -> std::size_t {
    const auto& s = change_graph_.seq_index();
    return actor < s.size() ? s[actor].size() : 0;
  };
  // The greatest counter of the state the transaction edits.
  std::uint64_t state_max = change_graph_.max_op();
  TransactionArgs args{.actor = get_or_create_actor_index(),
                       .seq = 0,
                       .start_op = 1,
                       .deps = {},
                       .scope = std::nullopt,
                       .checkpoint = op_set2::op_set::OpSet(op_set_.text_encoding())};
  if (!heads) {
    args.deps = get_heads();
    const std::size_t n = changes_of(args.actor);
    if (n > 0) {
      const change_graph::NodeIdx last = seq_index[args.actor][n - 1];
      const types::ChangeHash& h = change_graph_.hash(last);
      if (std::ranges::find(args.deps, h) == args.deps.end()) args.deps.push_back(h);
    }
    args.seq = n + 1;
  } else {
    args.deps.assign(heads->begin(), heads->end());
    args.scope = change_graph_.clock_for_heads(*heads);
    // While the author has changes the heads do not cover, a derived actor
    // (level 1, 2, ...) takes its place.
    for (std::uint64_t level = 1;; ++level) {
      const std::size_t n = changes_of(args.actor);
      if (n == 0) break;
      const std::uint32_t max_op = change_graph_.max_ops()[seq_index[args.actor][n - 1]];
      if (max_op == 0 || max_op <= args.scope->entries[args.actor]) break;
      // The own actor is registered (above), its index kept as actors go in.
      const std::size_t own = std::get<Registered>(own_actor_).index;
      const types::ActorId derived = types::ActorId::with_concurrency(op_set_.actors()[own], level);
      args.actor = put_actor(derived);
      args.scope = change_graph_.clock_for_heads(*heads);
    }
    state_max = 0;
    for (const std::uint32_t e : args.scope->entries)
      state_max = std::max<std::uint64_t>(state_max, e);
    args.scope->cover_actor(args.actor);
    args.seq = changes_of(args.actor) + 1;
  }
  // The first op comes right after the dependencies' last ops: a saved
  // document gives a change max op minus its dependencies' largest max op
  // as its op count, so any other start could not be loaded back. A
  // dependency the graph does not hold counts for nothing (commit leaves it
  // out). Yet the new ops must also count above every op of the state they
  // edit, which they may overwrite: a change (loaded as a change chunk) may
  // start below its dependencies' counters, and then the state's highest
  // counter + 1 is the start (such a history has no document chunk form).
  std::uint64_t deps_max = 0;
  for (const types::ChangeHash& d : args.deps) {
    if (const auto node = change_graph_.node(d))
      deps_max = std::max<std::uint64_t>(deps_max, change_graph_.max_ops()[*node]);
  }
  args.start_op = std::max(deps_max, state_max) + 1;
  // Copied last, with every actor this transaction registered: rollback
  // puts this copy back and then removes a new author.
  args.checkpoint = op_set_;
  return args;
}

}  // namespace ambrel
