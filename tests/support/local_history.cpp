// Appending local commits to a history description.
#include "support/local_history.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace ulno_test::local_history {

// hashes_ is filled by writing h once here and then grows with h_.changes, so index i is always
// the hash of change i.
LocalHistory::LocalHistory(history::History h)
    : h_(std::move(h)), hashes_(history::write(h_).hashes) {}

// The search is linear over the id bytes, so an actor already present keeps its index and is never
// added twice; a new one takes the next index.
std::uint32_t LocalHistory::actor_of(const ambrel::types::ActorId& a) {
  const ChunkBytes bytes(a.bytes().begin(), a.bytes().end());
  const auto it = std::ranges::find(h_.actors, bytes);
  if (it != h_.actors.end()) return static_cast<std::uint32_t>(it - h_.actors.begin());
  h_.actors.push_back(bytes);
  return static_cast<std::uint32_t>(h_.actors.size() - 1);
}

// Dependencies are resolved before the change or its hash is pushed, so a false return leaves both
// lists as they were. The author's actor, though, may already have been added by actor_of.
bool LocalHistory::append(std::span<const ambrel::types::ActorId> actors,
                          std::span<const ambrel::op_set2::op::TxOp> ops,
                          const ambrel::change::Change& c) {
  namespace t = ambrel::op_set2::types;
  // The op ids carry document actor indexes; `actors` maps each one to its id bytes, and actor_of
  // maps those to the history's index.
  const auto id = [&](ambrel::types::OpId x) {
    return history::Id{x.counter(), actor_of(actors[x.actor()])};
  };
  history::Change out{.actor = actor_of(c.actor_id()),
                      .seq = c.seq(),
                      .start_op = c.start_op(),
                      .time = c.timestamp(),
                      .message = c.message()};
  for (const ambrel::types::ChangeHash& d : c.deps()) {
    const auto it = std::ranges::find(hashes_, d.bytes);
    if (it == hashes_.end()) return false;
    out.deps.push_back(static_cast<std::size_t>(it - hashes_.begin()));
  }
  out.extra.assign(c.extra_bytes().begin(), c.extra_bytes().end());
  for (const auto& op : ops) {
    history::Op& o = out.ops.emplace_back();
    o.insert = op.insert;
    o.action = op.action;
    o.value = op.value;
    o.expand = op.expand;
    // A root object leaves o.obj at its default.
    if (!op.obj.is_root()) o.obj = id(op.obj.id);
    if (const auto* m = std::get_if<t::KeyRef::Map>(&op.key.v)) {
      o.key = history::Key::map(std::string(m->key.view()));
    } else if (const auto e = std::get<t::KeyRef::Seq>(op.key.v).elem; e.is_head()) {
      o.key = history::Key::head();
    } else {
      o.key = history::Key::elem(id(e.id));
    }
    for (const auto p : op.pred) o.pred.push_back(id(p));
    if (op.mark_name) o.mark_name = std::string(op.mark_name->view());
  }
  h_.changes.push_back(std::move(out));
  // The hash the commit reported is stored rather than recomputed, so later dependencies on this
  // change are found by it.
  hashes_.push_back(c.hash().bytes);
  return true;
}

}  // namespace ulno_test::local_history
