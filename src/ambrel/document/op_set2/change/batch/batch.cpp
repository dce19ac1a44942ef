// Applying a batch of changes: the changes checked and their ops imported,
// sorted and walked object by object, then written into the columns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "ambrel/document/op_set2/change/batch.hpp"
#include "ambrel/document/op_set2/change/batch/map_walk.hpp"
#include "ambrel/document/op_set2/change/batch/sort_unless_cancelled.hpp"
#include "ambrel/document/op_set2/change/batch/untangler.hpp"
#include "base/joined_thread.hpp"
#include "platform/cancel.hpp"
#include "platform/memory.hpp"

namespace ambrel::op_set2::change::batch {

namespace {

// Storage from this size up is backed by pages on a thread of its own
// while it is filled; below it a thread costs more than the faults.
constexpr std::size_t kPagedBytes = std::size_t{1} << 20;
// The most new rows made in one splice between two cancel polls.
constexpr std::size_t kSpliceSlice = 4 * ulno::platform::kCancelPollEvery;

using ::ambrel::change::Change;
using ambrel::types::ActorId;
using ambrel::types::ObjType;
using op::ChangeOp;
using op_set::OpSet;
using op_set::PosRange;
using types::Action;

// The index of `actor` in the table, entered (in the set and the graph)
// when it is new.
void put_actor(OpSet& set, change_graph::ChangeGraph& graph, const ActorId& actor) {
  const op_set::ActorLookup found = set.lookup_actor(actor);
  if (found.found) return;
  set.insert_actor(found.index, actor);
  graph.insert_actor(found.index);
}

// Whether change `c` by the actor at `author` continues the actor's
// history: the next seq, and ops numbered after the previous change's.
std::expected<void, AmbrelError> continues(const Change& c, std::size_t author,
                                           const change_graph::ChangeGraph& graph,
                                           const OpSet& set) {
  const auto& nodes = graph.seq_index()[author];
  if (c.seq() <= nodes.size())
    return std::unexpected(AmbrelError::duplicate_seq_number(c.seq(), c.actor_id()));
  if (c.seq() != nodes.size() + 1) return std::unexpected(AmbrelError::invalid_seq(c.seq()));
  if (nodes.empty()) return {};
  const std::uint32_t last = graph.max_ops()[nodes.back()];
  if (c.start_op() > last) return {};
  return std::unexpected(AmbrelError::invalid_change(
      "ops of actor " + set.actors()[author].to_hex() + " from " + std::to_string(c.start_op()) +
      " do not come after its previous change's last op " + std::to_string(last)));
}

// The ops of one object: [start, end) of the sorted ops.
struct ObjSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  ObjId obj;
};

// The row range of `obj`, from iterators over the object columns moved
// forward only (objects are walked in ascending order, as the rows hold
// them).
PosRange seek_object(ObjId obj, op_set::op_iter::Reader<columns::ActorCursor>& actors,
                     op_set::op_iter::Reader<columns::UintCursor>& ctrs, std::uint64_t len) {
  std::optional<std::uint64_t> ctr;
  std::optional<types::ActorIdx> actor;
  if (!obj.is_root()) {
    ctr = obj.id.counter();
    actor = types::ActorIdx{obj.id.actor()};
  }
  const PosRange by_ctr = ctrs.seek_to_value(ctr, PosRange{ctrs.pos(), len});
  return actors.seek_to_value(actor, by_ctr);
}

}  // namespace

std::expected<void, AmbrelError> BatchApply::apply(OpSet& set, change_graph::ChangeGraph& graph,
                                                   PatchLog& log) && {
  return std::move(*this).run(set, graph, &log);
}

std::expected<void, AmbrelError> BatchApply::apply_unlogged(OpSet& set,
                                                            change_graph::ChangeGraph& graph) && {
  return std::move(*this).run(set, graph, nullptr);
}

std::expected<void, AmbrelError> BatchApply::run(OpSet& set, change_graph::ChangeGraph& graph,
                                                 PatchLog* log) && {
  for (const Change& c : changes_) {
    if (c.seq() == 1) put_actor(set, graph, c.actor_id());
  }
  if (log != nullptr && !log->migrate_actors(set.actors()))
    return std::unexpected(AmbrelError::patch_log_mismatch());

  // Every change is verified, so its op count is what its import yields:
  // the ops are made in place, never moved to a larger array.
  std::vector<ChangeOp> ops;
  std::size_t total = 0;
  for (const Change& c : changes_) total += static_cast<std::size_t>(c.num_ops());
  ops.reserve(total);
  // The graph's columns take the batch's changes in one edit each, when
  // the run ends (on every way out of this call); the changes outlive it.
  std::optional<change_graph::ChangeGraph::Run> run(std::in_place, graph, changes_.size());
  // The ops' storage, and the room the run took in the graph, are backed
  // by pages on one more thread meanwhile, so that the imports and the
  // graph's additions take no page faults one page at a time. It ends
  // before the run does (the run frees some of that room).
  const std::span<const change_graph::ChangeGraph::Run::Room> room = run->room();
  std::size_t room_bytes = 0;
  for (const auto& r : room) room_bytes += r.bytes;
  ulno::base::JoinedThread pager;
  if (total * sizeof(ChangeOp) + room_bytes >= kPagedBytes) {
    const auto* at = reinterpret_cast<const std::byte*>(ops.data());
    const std::size_t n = total * sizeof(ChangeOp);
    try {
      pager = ulno::base::JoinedThread([at, n, room] {
        ulno::platform::prefault_huge(at, n);
        for (const auto& r : room) ulno::platform::prefault(r.at, r.bytes);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the pages come with the first writes.
    }
  }
  for (std::size_t k = 0; k < changes_.size(); ++k) {
    if (ulno::platform::cancel_due(k)) return std::unexpected(AmbrelError::cancelled());
    const Change& c = changes_[k];
    const op_set::ActorLookup author = set.lookup_actor(c.actor_id());
    if (!author.found) return std::unexpected(AmbrelError::invalid_actor_id(c.actor_id().to_hex()));
    if (auto ok = continues(c, author.index, graph, set); !ok) return std::unexpected(ok.error());
    if (auto ok = import_ops_to(set, c, ops); !ok) return std::unexpected(ok.error());
    if (auto added = graph.add_change(c, author.index); !added) {
      if (std::holds_alternative<change_graph::MissingDep>(added.error()))
        return std::unexpected(AmbrelError::missing_deps());
      return std::unexpected(AmbrelError::invalid_seq(c.seq()));
    }
  }
  pager.join();
  run.reset();

  // The objects the document has, with those the batch makes.
  op_set::ObjInfoMap objects = set.obj_info();
  for (const ChangeOp& op : ops) {
    if (const auto made = types::made_type(op.action))
      objects.insert_or_assign(ObjId{op.id}, op_set::ObjInfo{op.obj, *made});
  }

  // Typing in order yields its ops sorted already; then nothing moves.
  if (!sort_unless_cancelled(std::span(ops), op::ChangeOpOrder{}))
    return std::unexpected(AmbrelError::cancelled());

  PendingSucc pending;
  std::vector<ObjSpan> spans;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const ChangeOp& op = ops[i];
    std::optional<std::int64_t> inc;
    if (op.action == Action::Increment) {
      if (const auto* n = std::get_if<types::ScalarValue::Int>(&op.value.v)) inc = n->v;
      if (const auto* n = std::get_if<types::ScalarValue::Uint>(&op.value.v))
        inc = static_cast<std::int64_t>(n->v);
    }
    for (const OpId p : op.pred) pending[p].push_back(op::SuccEntry{op.id, inc});
    if (i == 0 || op.obj != ops[i - 1].obj) {
      if (!spans.empty()) spans.back().end = i;
      spans.push_back(ObjSpan{i, ops.size(), op.obj});
    }
  }

  std::vector<op::SuccInsert> succ_records;
  std::vector<TopUpdate> top_updates;
  Shared shared{set, log, pending, succ_records, top_updates};
  auto [actor_it, ctr_it] = set.obj_id_iter();
  std::uint64_t walked = 0;  // ops walked since the cancel flag was last polled
  for (const ObjSpan& span : spans) {
    walked += span.end - span.start;
    if (walked >= ulno::platform::kCancelPollEvery) {
      if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
      walked = 0;
    }
    ObjType type = ObjType::Map;
    if (!span.obj.is_root()) {
      const auto found = objects.find(span.obj);
      if (found == objects.end()) return std::unexpected(AmbrelError::not_an_object());
      type = found->second.typ;
    }
    const PosRange rows = seek_object(span.obj, actor_it, ctr_it, set.len());
    const std::span<ChangeOp> object_ops(ops.data() + span.start, span.end - span.start);
    // A table holds its rows by key, as a map does.
    const bool placed =
        type == ObjType::Map || type == ObjType::Table
            ? MapWalker(shared, object_ops, span.obj, rows).run()
            : Untangler(shared, object_ops, span.obj, type == ObjType::Text, rows).run();
    if (!placed) {
      if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
      return std::unexpected(AmbrelError::invalid_op(type));
    }
  }

  columns::Columns& cols = set.cols_mut();
  for (const TopUpdate& t : top_updates) {
    const std::array<std::optional<bool>, 1> flag = {t.value};
    cols.indexes.top.splice(t.row, 1, flag);
  }
  set.add_succ(succ_records);
  std::uint64_t shift = 0;
  for (std::size_t i = 0; i < ops.size();) {
    const std::uint64_t pos = *ops[i].pos;
    std::size_t j = i + 1;
    while (j < ops.size() && *ops[j].pos == pos) ++j;
    // The ops of one place go in as consecutive rows; a long run of them
    // (a change typed whole) in slices, with a cancel poll after each.
    for (std::size_t k = i; k < j; k += kSpliceSlice) {
      const std::size_t m = std::min(j - k, kSpliceSlice);
      shift += cols.splice(pos + shift, std::span<const ChangeOp>(ops.data() + k, m),
                           set.text_encoding());
      if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
    }
    for (; i < j; ++i) {
      if (const auto made = types::made_type(ops[i].action))
        set.obj_info_mut().insert_or_assign(ObjId{ops[i].id}, op_set::ObjInfo{ops[i].obj, *made});
    }
  }
  return {};
}

std::expected<void, AmbrelError> apply_changes(op_set::OpSet& set, change_graph::ChangeGraph& graph,
                                               std::vector<Change> changes, PatchLog& log) {
  return BatchApply(std::move(changes)).apply(set, graph, log);
}

std::expected<void, AmbrelError> apply_changes_unlogged(op_set::OpSet& set,
                                                        change_graph::ChangeGraph& graph,
                                                        std::vector<Change> changes) {
  return BatchApply(std::move(changes)).apply_unlogged(set, graph);
}

}  // namespace ambrel::op_set2::change::batch
