// Applying a batch of changes: the changes checked and their ops imported,
// sorted and walked object by object, then written into the columns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <ranges>
#include <string>
#include <system_error>
#include <utility>

#include "ambrel/document/op_set2/change/batch.hpp"
#include "ambrel/document/op_set2/change/batch/map_walk.hpp"
#include "ambrel/document/op_set2/change/batch/sort_unless_cancelled.hpp"
#include "ambrel/document/op_set2/change/batch/untangler.hpp"
#include "base/joined_thread.hpp"
#include "base/small_vec.hpp"
#include "platform/cancel.hpp"
#include "platform/memory.hpp"

namespace ambrel::op_set2::change::batch {

namespace {

// Storage from this size up is backed by pages on a thread of its own
// while it is filled; below it a thread costs more than the faults.
constexpr std::size_t kPagedBytes = std::size_t{1} << 20;
// New rows are written this many at a time: the column writers hold one
// slice's cells at once.
constexpr std::size_t kSpliceSlice = 4096;

using ::ambrel::change::Change;
using ambrel::types::ActorId;
using ambrel::types::ObjType;
using op::ChangeOp;
using op_set::OpSet;
using op_set::PosRange;
using types::Action;

// Enters the authors of first changes (seq 1) that the table lacks, in the
// set and the graph, all at once.
void put_actors(OpSet& set, change_graph::ChangeGraph& graph, std::span<const ActorId> actors,
                const storage::load::LoadedBatch& batch, std::span<const std::uint32_t> order) {
  std::vector<ActorId> added;
  for (const std::uint32_t r : order) {
    if (batch[r].seq != 1) continue;
    const ActorId& actor = actors[batch[r].actor];
    if (!set.lookup_actor(actor).found) added.push_back(actor);
  }
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  graph.insert_actors(set.insert_actors(added));
}

// Whether a change with `seq` and `start_op` by `actor`, at `author` in the
// table, continues the actor's history: the next seq, and ops numbered
// after the previous change's.
std::expected<void, AmbrelError> continues(std::uint64_t seq, std::uint64_t start_op,
                                           const ActorId& actor, std::size_t author,
                                           const change_graph::ChangeGraph& graph,
                                           const OpSet& set) {
  const auto& nodes = graph.seq_index()[author];
  if (seq <= nodes.size()) return std::unexpected(AmbrelError::duplicate_seq_number(seq, actor));
  if (seq != nodes.size() + 1) return std::unexpected(AmbrelError::invalid_seq(seq));
  if (nodes.empty()) return {};
  const std::uint32_t last = graph.max_ops()[nodes.back()];
  if (start_op > last) return {};
  return std::unexpected(AmbrelError::invalid_change(
      "ops of actor " + set.actors()[author].to_hex() + " from " + std::to_string(start_op) +
      " do not come after its previous change's last op " + std::to_string(last)));
}

// The ops of one object: [start, end) of the sorted ops.
struct ObjSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  ObjId obj;
};

// The ops of the object of the sorted op at `start`: those up to the next
// op on another object.
ObjSpan object_at(const op::BatchOps& batch, std::size_t start) {
  const auto& ops = batch.ops;
  const ObjId obj = batch.obj(ops[start]);
  std::size_t end = start + 1;
  // One object may stand at several places of the batch's object list.
  while (end < ops.size() && (ops[end].obj == ops[start].obj || batch.obj(ops[end]) == obj)) ++end;
  return ObjSpan{start, end, obj};
}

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

// Sorts the batch's ops by the change-op order. A history holds most of
// its ops in that order already (an author's inserts come by rising id);
// the rest (deletes and other ops on earlier elements, inserts after a
// jump) are out of place. The ops in order stay where they are, moved up
// over the gaps; the others are sorted aside and merged back in from the
// end. When more than a quarter would go aside, one sort in place instead.
// The sorts, and the passes every few thousand ops, poll the cancel flag:
// false once it is seen raised (the ops are then no longer all there: the
// batch fails, and its document with it).
bool sort_ops(op::BatchOps& batch) {
  auto& ops = batch.ops;
  const std::size_t n = ops.size();
  const auto before = [&batch](const ChangeOp& a, const ChangeOp& b) { return batch.before(a, b); };
  // Which ops go aside: those below the last one kept (no two ops are
  // equal in this order).
  std::size_t aside = 0;
  for (std::size_t i = 1, last = 0; i < n; ++i) {
    if (ulno::platform::cancel_due(i)) return false;
    if (before(ops[i], ops[last])) {
      ++aside;
    } else {
      last = i;
    }
  }
  if (aside == 0) return true;
  if (aside > n / 4) return sort_unless_cancelled(std::span<ChangeOp>(ops), before);
  std::vector<ChangeOp> out_of_place;
  out_of_place.reserve(aside);
  std::size_t kept = 1;
  for (std::size_t i = 1; i < n; ++i) {
    if (ulno::platform::cancel_due(i)) return false;
    if (before(ops[i], ops[kept - 1])) {
      out_of_place.push_back(ops[i]);
    } else {
      ops[kept++] = ops[i];
    }
  }
  if (!sort_unless_cancelled(std::span<ChangeOp>(out_of_place), before)) return false;
  // Merged from the end: the gap the ops aside left is at the end.
  std::size_t i = kept;
  std::size_t j = out_of_place.size();
  for (std::uint64_t steps = 0; j > 0; ++steps) {
    if (ulno::platform::cancel_due(steps)) return false;
    if (i > 0 && before(out_of_place[j - 1], ops[i - 1])) {
      ops[i + j - 1] = ops[i - 1];
      --i;
    } else {
      ops[i + j - 1] = out_of_place[j - 1];
      --j;
    }
  }
  return true;
}

// The objects a batch makes, entered in the set's object table before its
// ops are walked (the walks look up the type of every object they write
// to), and taken out again when the batch fails: the table then holds
// what it held before. Entries the batch overwrites are kept aside.
class MadeObjects {
 public:
  explicit MadeObjects(OpSet& set) : objs_(set.obj_info_mut()) {}

  // Enters the objects made by `batch`'s ops. False once the cancel flag
  // is seen raised: the table may then hold some of them, and the caller
  // drops the set.
  bool enter(const op::BatchOps& batch) {
    const auto& ops = batch.ops;
    std::size_t made = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ulno::platform::cancel_due(i)) return false;
      if (types::made_type(ops[i].action)) ++made;
    }
    if (made == 0) return true;
    if (!objs_.reserve(objs_.size() + made)) return false;
    // The table's slots are fetched this many ops ahead.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ulno::platform::cancel_due(i)) return false;
      if (i + kAhead < ops.size() && types::made_type(ops[i + kAhead].action))
        objs_.prefetch(ObjId{ops[i + kAhead].id});
      const auto type = types::made_type(ops[i].action);
      if (!type) continue;
      const ObjId obj{ops[i].id};
      if (const auto old = objs_.insert_or_assign(obj, op_set::ObjInfo{batch.obj(ops[i]), *type}))
        replaced_.emplace_back(obj, *old);
    }
    return true;
  }

  // Takes the entries back out. REQUIRES: enter returned true. Stops once
  // the cancel flag is seen raised: the set is dropped then.
  void undo(const op::BatchOps& batch) {
    const auto& ops = batch.ops;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ulno::platform::cancel_due(i)) return;
      if (types::made_type(ops[i].action)) objs_.erase(ObjId{ops[i].id});
    }
    for (const auto& [obj, info] : replaced_) objs_.insert_or_assign(obj, info);
  }

 private:
  op_set::ObjInfoMap& objs_;
  std::vector<std::pair<ObjId, op_set::ObjInfo>> replaced_;
};

// The mark index cells of `ops`' rows (each op but a Delete) into `marks`
// at row `at`, in one splice. False once the cancel flag is seen raised
// (polled every few thousand ops): the cells after that go in as nulls, at
// little cost, and the batch fails.
bool splice_marks(op_set::mark_index::MarkIndexColumn& marks, std::uint64_t at,
                  const op::BatchOps& batch, std::span<const ChangeOp> ops) {
  using op_set::mark_index::MarkIndexBuilder;
  std::uint64_t polled = 0;
  bool cancelled = false;
  marks.splice(at, ops | std::views::filter([](const ChangeOp& op) {
                     return op.action != Action::Delete;
                   }) | std::views::transform([&](const ChangeOp& op) {
                     if (ulno::platform::cancel_due(polled++)) cancelled = true;
                     std::optional<MarkIndexBuilder> cell;
                     if (cancelled || op.action != Action::Mark) return cell;
                     if (auto data = batch.mark_data(op)) {
                       cell = MarkIndexBuilder::start(op.id, std::move(*data));
                     } else {
                       cell = MarkIndexBuilder::end_of(op.id);
                     }
                     return cell;
                   }));
  return !cancelled;
}

// The ops of a batch whose changes are in the history, sorted, walked and
// written into the rows of `set`, events recorded into `log` unless null.
// Refused for an op on an object that is not there, or that its object's
// type cannot hold: the set then holds what it held before. Cancelled
// (checked every few thousand ops), the set is left half written, to be
// dropped.
std::expected<void, AmbrelError> write(OpSet& set, op::BatchOps& batch, PatchLog* log);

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
  storage::load::LoadedBatch batch;
  std::vector<std::uint32_t> order;
  order.reserve(changes_.size());
  for (Change& c : changes_) {
    order.push_back(static_cast<std::uint32_t>(batch.size()));
    if (auto held = batch.add_held(std::move(c)); !held)
      return std::unexpected(AmbrelError::load(std::move(held).error()));
  }
  changes_.clear();
  return apply_loaded_batch(set, graph, batch, order, log);
}

std::expected<void, AmbrelError> apply_loaded_batch(OpSet& set, change_graph::ChangeGraph& graph,
                                                    storage::load::LoadedBatch& batch,
                                                    std::span<const std::uint32_t> order,
                                                    PatchLog* log, bool in_turn) {
  const std::span<const ActorId> actors = batch.actors();
  put_actors(set, graph, actors, batch, order);
  if (log != nullptr && !log->migrate_actors(set.actors()))
    return std::unexpected(AmbrelError::patch_log_mismatch());

  // The batch's actors in the document's table, kMissing where it lacks
  // them.
  constexpr std::uint32_t kMissing = UINT32_MAX;
  std::vector<std::uint32_t> to_doc(actors.size(), kMissing);
  for (std::size_t a = 0; a < actors.size(); ++a) {
    const op_set::ActorLookup found = set.lookup_actor(actors[a]);
    if (found.found) to_doc[a] = static_cast<std::uint32_t>(found.index);
  }
  // Only the ops of the changes applied go in.
  std::vector<std::uint8_t> applied(batch.size(), 0);
  for (const std::uint32_t r : order) applied[r] = 1;
  op::BatchOps& ops = batch.ops();
  ops.keep_if([&applied](const ChangeOp& op) { return applied[op.order] != 0; });

  // The graph's columns take the batch's changes in one edit each, when
  // the run ends (on every way out of this call); the batch outlives it.
  std::optional<change_graph::ChangeGraph::Run> run(std::in_place, graph, order.size(), true);
  // The room the run took in the graph is backed by pages on one more
  // thread meanwhile, so that the graph's additions take no page faults
  // one page at a time. It ends before the run does (the run frees some of
  // that room).
  const std::span<const change_graph::ChangeGraph::Run::Room> room = run->room();
  std::size_t room_bytes = 0;
  for (const auto& r : room) room_bytes += r.bytes;
  ulno::base::JoinedThread pager;
  // Not when the records are given back as the graph grows: backed all at
  // once, the graph would hold its full size while the records still do.
  if (!in_turn && room_bytes >= kPagedBytes) {
    try {
      pager = ulno::base::JoinedThread([room] {
        for (const auto& r : room) ulno::platform::prefault(r.at, r.bytes);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the pages come with the first writes.
    }
  }
  ulno::base::SmallVec<ambrel::types::ChangeHash, 2> deps;
  // Records given back this many at a time, while the graph grows.
  constexpr std::size_t kGiveBack = std::size_t{1} << 16;
  // Each change's place in the graph's hash index is a read far from the
  // last one: it is started this many changes ahead.
  constexpr std::size_t kAhead = 8;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (ulno::platform::cancel_due(k)) return std::unexpected(AmbrelError::cancelled());
    if (in_turn && k % kGiveBack == 0 && k >= 2) batch.release_records_before(order[k - 2]);
    if (k + kAhead < order.size()) graph.prefetch(batch[order[k + kAhead]].hash);
    const std::uint32_t r = order[k];
    const storage::load::LoadedChange& c = batch[r];
    const ActorId& author_id = actors[c.actor];
    const std::uint32_t author = to_doc[c.actor];
    if (author == kMissing)
      return std::unexpected(AmbrelError::invalid_actor_id(author_id.to_hex()));
    if (auto ok = continues(c.seq, c.start_op, author_id, author, graph, set); !ok)
      return std::unexpected(ok.error());
    for (const std::uint32_t o : batch.others(r)) {
      if (to_doc[o] == kMissing)
        return std::unexpected(AmbrelError::invalid_actor_id(actors[o].to_hex()));
    }
    if (const AmbrelError* refused = batch.refused(r)) return std::unexpected(*refused);
    deps.clear();
    for (const auto d : batch.deps(r)) deps.push_back(batch.dep_target(d));
    const storage::load::LoadedBatch::Extra* extra = batch.extra(r);
    std::optional<std::string_view> message;
    std::span<const std::uint8_t> extra_bytes;
    if (extra != nullptr) {
      if (extra->message) message = *extra->message;
      extra_bytes = extra->bytes;
    }
    const change_graph::NewChange added_change{
        .hash = c.hash,
        .deps = std::span<const ambrel::types::ChangeHash>(deps.data(), deps.size()),
        .seq = c.seq,
        .start_op = c.start_op,
        .num_ops = c.num_ops,
        .timestamp = c.timestamp,
        .message = message,
        .extra = extra_bytes};
    if (auto added = graph.add(added_change, author); !added) {
      if (std::holds_alternative<change_graph::MissingDep>(added.error()))
        return std::unexpected(AmbrelError::missing_deps());
      return std::unexpected(AmbrelError::invalid_seq(c.seq));
    }
  }
  pager.join();
  run->finish();
  run.reset();
  batch.release_records();
  graph.finish_implied();
  ops.renumber_actors(to_doc);
  return write(set, ops, log);
}

namespace {

std::expected<void, AmbrelError> write(OpSet& set, op::BatchOps& batch, PatchLog* log) {
  auto& ops = batch.ops;
  MadeObjects made(set);
  if (!made.enter(batch)) return std::unexpected(AmbrelError::cancelled());
  const op_set::ObjInfoMap& objects = set.obj_info();

  if (!sort_ops(batch)) return std::unexpected(AmbrelError::cancelled());
  batch.finish();

  // A record per successor given to a row already there: room for them
  // at once, so that a long deletion of rows is not held twice while its
  // records grow.
  std::vector<op::SuccInsert> succ_records;
  succ_records.reserve(batch.succ_outside());
  std::vector<TopUpdate> top_updates;
  std::vector<PosRun> runs;
  Shared shared{set, log, batch, succ_records, top_updates, runs};
  auto [actor_it, ctr_it] = set.obj_id_iter();
  std::uint64_t walked = 0;  // ops walked since the cancel flag was last polled
  // Each object's entry is fetched while the object before it is walked.
  std::optional<ObjSpan> ahead;
  if (!ops.empty()) ahead = object_at(batch, 0);
  while (ahead) {
    const ObjSpan span = *ahead;
    ahead.reset();
    if (span.end < ops.size()) {
      ahead = object_at(batch, span.end);
      objects.prefetch(ahead->obj);
    }
    walked += span.end - span.start;
    if (walked >= ulno::platform::kCancelPollEvery) {
      if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
      walked = 0;
    }
    ObjType type = ObjType::Map;
    if (!span.obj.is_root()) {
      const op_set::ObjInfo* found = objects.find(span.obj);
      if (found == nullptr) {
        made.undo(batch);
        return std::unexpected(AmbrelError::not_an_object());
      }
      type = found->typ;
    }
    const PosRange rows = seek_object(span.obj, actor_it, ctr_it, set.len());
    const std::span<ChangeOp> object_ops(ops.data() + span.start, span.end - span.start);
    shared.first = span.start;
    // A table holds its rows by key, as a map does.
    const bool placed =
        type == ObjType::Map || type == ObjType::Table
            ? MapWalker(shared, object_ops, span.obj, rows).run()
            : Untangler(shared, object_ops, span.obj, type == ObjType::Text, rows).run();
    if (!placed) {
      if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
      made.undo(batch);
      return std::unexpected(AmbrelError::invalid_op(type));
    }
  }

  columns::Columns& cols = set.cols_mut();
  for (const TopUpdate& t : top_updates) {
    const std::array<std::optional<bool>, 1> flag = {t.value};
    cols.indexes.top.splice(t.row, 1, flag);
  }
  set.add_succ(succ_records);
  // The new rows, run by run: each run's ops go in before one row, a slice
  // at a time, so that the column writers hold a slice's cells rather than
  // a whole paste's. The mark index takes a run's cells in one splice once
  // its rows are in: each splice of it costs the marks left open around the
  // place, so one per slice would cost them once per slice.
  std::vector<op::ChangeOpView> views;
  views.reserve(std::min<std::size_t>(kSpliceSlice, ops.size()));
  // The successors of a slice's ops, which its views borrow, and where
  // each op's end.
  std::vector<op::SuccEntry> succ;
  std::vector<std::size_t> succ_ends;
  std::uint64_t shift = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t end = r + 1 < runs.size() ? runs[r + 1].first : ops.size();
    const std::uint64_t at = runs[r].pos + shift;
    for (std::size_t i = runs[r].first; i < end;) {
      if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
      const std::size_t j = std::min(end, i + kSpliceSlice);
      views.clear();
      succ.clear();
      succ_ends.clear();
      for (std::size_t k = i; k < j; ++k) {
        views.push_back(batch.view(ops[k]));
        batch.copy_succ(ops[k], succ);
        succ_ends.push_back(succ.size());
      }
      for (std::size_t v = 0, from = 0; v < views.size(); from = succ_ends[v++])
        views[v].succ = std::span<const op::SuccEntry>(succ).subspan(from, succ_ends[v] - from);
      shift += cols.splice(runs[r].pos + shift, std::span<const op::ChangeOpView>(views),
                           set.text_encoding(), columns::Columns::MarkCells::kLeave);
      i = j;
    }
    if (!splice_marks(cols.indexes.marks, at, batch,
                      std::span<const ChangeOp>(ops.data() + runs[r].first, end - runs[r].first)))
      return std::unexpected(AmbrelError::cancelled());
  }
  return {};
}

}  // namespace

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
