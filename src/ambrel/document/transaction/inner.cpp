// An open transaction: its ids, local operations, commit and rollback.
#include "ambrel/document/transaction/inner.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ambrel/changes/op_set2/change/build_change.hpp"
#include "base/invariant.hpp"

namespace ambrel::transaction::inner {

namespace {

using op_set2::op::Op;
using op_set2::op::SuccInsert;
using op_set2::op_set::found_op::OpsFound;
using op_set2::op_set::found_op::ResolvedAction;
using op_set2::op_set::op_iter::PosRange;
using OpType = ambrel::types::OpType;
using ScalarValue = op_set2::types::ScalarValue;

// Used to refuse an increment at a key or element where no found op holds a counter.
bool is_counter(const Op& op) {
  return std::holds_alternative<ScalarValue::Counter>(op.value.v);
}

// The amount an Increment adds, when its value is an integer.
std::optional<std::int64_t> increment_amount(const op_set2::op::OpBuilder& op) {
  // Any action other than Increment gives none, which is how local_op and finalize_op tell
  // increments from other ops.
  if (op.action != op_set2::types::Action::Increment) return std::nullopt;
  if (const auto* i = std::get_if<ScalarValue::Int>(&op.value.v)) return i->v;
  if (const auto* u = std::get_if<ScalarValue::Uint>(&op.value.v))
    return static_cast<std::int64_t>(u->v);
  return std::nullopt;
}

// Overwrites the single cell at `row` of the top index by splicing one value over one cell.
void set_top(op_set2::op_set::OpSet& set, std::uint64_t row, bool top) {
  const std::array<std::optional<bool>, 1> cell = {top};
  set.cols_mut().indexes.top.splice(row, 1, cell);
}

// Of rows [start, end) of one key or element, only the last visible one
// keeps the top flag; only rows whose flag changes are written.
void fix_top_flags(op_set2::op_set::OpSet& set, std::uint64_t start, std::uint64_t end) {
  const auto& idx = set.cols().indexes;
  // Both bounds are clamped to the length of the visible index, so a range reaching past the last
  // row reads only existing rows.
  const PosRange rows{std::min(start, idx.visible.len()), std::min(end, idx.visible.len())};
  auto vis = op_set2::op_set::op_iter::reader(idx.visible, rows);
  auto top = op_set2::op_set::op_iter::reader(idx.top, rows);
  // The row to flag, when has_candidate (a plain pair: GCC 12 at -O1 takes an
  // optional's value here for uninitialised).
  bool has_candidate = false;
  std::uint64_t candidate = 0;
  std::optional<std::uint64_t> last_seen;
  // True while the last visible row seen carries the top flag; any later visible row then clears
  // it.
  bool pending = false;
  std::vector<std::uint64_t> clear;
  for (std::uint64_t row = rows.start; row < rows.end; ++row) {
    const auto v_cell = vis.next();
    const auto w_cell = top.next();
    const bool v = v_cell && v_cell->value_or(false);
    const bool w = w_cell && w_cell->value_or(false);
    // For example, with row 2 flagged and row 4 visible but unflagged: row 2 sets pending, then
    // row 4 becomes the candidate and queues row 2 for clearing. Row 2 ends unflagged and row 4
    // flagged. Had row 4 also been flagged, row 2 would still be cleared, and with no candidate
    // nothing new is set.
    if (w) {
      ULNO_ASSERT(v, "assertion failed: v");
      has_candidate = false;
      if (pending && last_seen) clear.push_back(*last_seen);
      pending = true;
    } else if (v) {
      has_candidate = true;
      candidate = row;
      if (pending && last_seen) {
        clear.push_back(*last_seen);
        pending = false;
      }
    }
    if (v || w) last_seen = row;
  }
  for (const std::uint64_t row : clear) set_top(set, row, false);
  if (has_candidate) set_top(set, candidate, true);
}

}  // namespace

// The checkpoint becomes the copy that rollback swaps back into the document.
TransactionInner::TransactionInner(TransactionArgs args)
    : actor_index_(args.actor),
      seq_(args.seq),
      start_op_(args.start_op),
      deps_(std::move(args.deps)),
      scope_(std::move(args.scope)),
      op_set_copy_(std::move(args.checkpoint)) {}

// Each check guards the subtraction after it, so no sum or difference leaves range. For example,
// with start_op = UINT32_MAX - 5 and 5 ops made, the id has counter UINT32_MAX, but `extra` = 1 is
// refused. The returned id never includes `extra`; it only reserves room.
std::expected<OpId, AmbrelError> TransactionInner::next_id(std::uint64_t extra) const {
  const std::uint64_t len = operations_.size();
  // Ids are two 32-bit halves: a document whose counters are used up takes
  // no further edit.
  if (actor_index_ > UINT32_MAX || start_op_ > UINT32_MAX || len > UINT32_MAX - start_op_ ||
      extra > UINT32_MAX - start_op_ - len)
    return std::unexpected(AmbrelError::fail());
  return OpId(static_cast<std::uint32_t>(start_op_ + len),
              static_cast<std::uint32_t>(actor_index_));
}

// With a scope, the key's rows are scanned for the first non-inserting op of greater id. Inserting
// rows are passed over, so the element's insert stays in front.
std::uint64_t TransactionInner::key_row(const Ambrel& doc, PosRange rows, std::uint64_t pos,
                                        OpId id) const {
  if (!scope_) return pos;
  auto it = doc.op_set().iter_range(rows);
  while (auto op = it.next()) {
    if (!op->insert && op->id > id) return op->pos;
  }
  return pos;
}

// With a scope, scans from `pos` to the object's last row for the first inserting op of smaller
// id. With none, the new op goes at the object's end.
std::uint64_t TransactionInner::insert_row(const Ambrel& doc, ObjId obj, std::uint64_t pos,
                                           OpId id) const {
  if (!scope_) return pos;
  const op_set2::op_set::OpSet& set = doc.op_set();
  const std::uint64_t end = set.obj_range(obj).end;
  auto it = set.iter_range(PosRange{pos, end});
  while (auto op = it.next()) {
    if (op->insert && op->id < id) return op->pos;
  }
  return end;
}

std::expected<exid::ExId, AmbrelError> TransactionInner::put_object(Ambrel& doc, PatchLog& log,
                                                                    const exid::ExId& obj,
                                                                    types::Prop prop,
                                                                    ObjType type) {
  auto found = doc.exid_to_obj(obj);
  if (!found) return std::unexpected(std::move(found).error());
  const auto [id, typ] = *found;
  // A sequence index is accepted only on a List, not a Text, and a key only on a Map; every other
  // pairing is InvalidOp.
  const bool at_index = std::holds_alternative<types::Prop::Seq>(prop.v);
  if (at_index ? typ != ObjType::List : typ != ObjType::Map)
    return std::unexpected(AmbrelError::invalid_op(typ));
  auto made = local_op(doc, log, id, typ, std::move(prop), OpType{OpType::Make{type}});
  if (!made) return std::unexpected(std::move(made).error());
  ULNO_ASSERT(made->has_value(), "assertion failed: a make always yields an op");
  return doc.op_set().id_to_exid(**made);
}

std::expected<std::optional<OpId>, AmbrelError> TransactionInner::local_op(
    Ambrel& doc, PatchLog& log, ObjId obj, ObjType obj_type, types::Prop prop, OpType action) {
  // An index into a non-sequence is refused before an id is taken or anything is sought.
  const auto* seq = std::get_if<types::Prop::Seq>(&prop.v);
  if (seq != nullptr && obj_type != ObjType::List && obj_type != ObjType::Text)
    return std::unexpected(AmbrelError::invalid_op(obj_type));
  const auto id = next_id();
  if (!id) return std::unexpected(id.error());
  // Passing the scope's clock makes the seeks see only the ops that clock covers.
  const clock::Clock* clock = scope_ ? &*scope_ : nullptr;
  const op_set2::op_set::OpSet& set = doc.op_set();
  OpsFound found =
      seq != nullptr ? set.seek_ops_by_index(obj, seq->index, obj_type == ObjType::Text, clock)
                     : set.seek_ops_by_map_key(obj, std::get<types::Prop::Map>(prop.v).key, clock);

  ElemId elem;
  if (seq != nullptr) {
    // The first found op is either the element's own insert, whose id names the element, or a
    // later op whose key names it. Anything else, or nothing found, is InvalidIndex.
    if (found.ops.empty()) return std::unexpected(AmbrelError::invalid_index(seq->index));
    const Op& first = found.ops.front();
    const auto* key = std::get_if<op_set2::types::KeyRef::Seq>(&first.key.v);
    if (first.insert) {
      elem = ElemId{first.id};
    } else if (key != nullptr) {
      elem = key->elem;
    } else {
      return std::unexpected(AmbrelError::invalid_index(seq->index));
    }
  }

  ResolvedAction resolved = found.resolve_action(std::move(action));
  if (std::holds_alternative<ResolvedAction::NoOp>(resolved.v)) return std::optional<OpId>();
  if (const auto* a = std::get_if<ResolvedAction::Apply>(&resolved.v);
      a != nullptr && std::holds_alternative<OpType::Increment>(a->action.v) &&
      std::ranges::none_of(found.ops, is_counter))
    return std::unexpected(AmbrelError::missing_counter());

  // Every op found at the key or element becomes a predecessor of the new op, and each one gets a
  // successor entry below.
  op_set2::op::PredList pred;
  for (const Op& f : found.ops) pred.push_back(f.id);
  const std::uint64_t row = key_row(doc, found.range, found.end_pos, *id);
  TxOp op = seq != nullptr ? TxOp::at_elem(*id, row, seq->index, obj, obj_type, std::move(resolved),
                                           elem, std::move(pred))
                           : TxOp::map(*id, row, obj, obj_type, std::move(resolved),
                                       std::get<types::Prop::Map>(prop.v).key, std::move(pred));
  const std::optional<std::int64_t> inc = increment_amount(op);
  std::vector<SuccInsert> succ;
  succ.reserve(found.ops.size());
  for (const Op& f : found.ops) succ.push_back(f.add_succ(*id, inc));
  const PosRange range = found.range;
  found.ops.clear();  // they view the rows about to change
  insert_local_op(doc, log, std::move(op), succ, range);

  // A counter that stays visible while a later value at its key goes is
  // the key's winner again (on a past state insert_local_op has settled the
  // key's top flags among every visible row already).
  if (scope_) return std::optional<OpId>(*id);
  // Searches from the back for the last successor entry that carries an increment amount. When
  // that entry is not the final one, its row is flagged top.
  const auto stays = std::ranges::find_if(succ.rbegin(), succ.rend(),
                                          [](const SuccInsert& s) { return s.inc.has_value(); });
  if (stays != succ.rend() && stays != succ.rbegin())
    set_top(doc.op_set_mut(), stays->op_pos, true);
  return std::optional<OpId>(*id);
}

void TransactionInner::insert_local_op(Ambrel& doc, PatchLog& log, TxOp op,
                                       std::span<const SuccInsert> succ, PosRange range) {
  op_set2::op_set::OpSet& set = doc.op_set_mut();
  // `added` is the number of rows the splice made, zero for a delete. The top-flag range is
  // widened by it: for example, range [5, 8) with one new row becomes [5, 9).
  const std::size_t added =
      set.cols_mut().splice(op.pos, std::span<const TxOp>(&op, 1), set.text_encoding());
  if (const auto made = op_set2::types::made_type(op.action))
    set.obj_info_mut().insert_or_assign(ObjId{op.id}, op_set2::op_set::ObjInfo{op.obj, *made});
  set.add_succ(succ);
  // The patch is recorded after the set is updated, and the op is appended last; next_id counts
  // `operations_`, so the next edit gets the following counter.
  if (scope_) fix_top_flags(set, range.start, range.end + added);
  finalize_op(set.text_encoding(), log, op, nullptr);
  operations_.push_back(std::move(op));
}

void TransactionInner::finalize_op(ambrel::types::TextEncoding encoding, PatchLog& log,
                                   const TxOp& op, marks::MarkSetRef marks) {
  using op_set2::types::Action;
  // Inserting Mark ops record nothing here. A List insert records an Insert event without
  // exposing. A Text insert records a splice of the string for a string Set, and the fixed string
  // otherwise.
  if (!log.is_active() || op.noop) return;
  if (op.insert) {
    if (op.action == Action::Mark) return;
    ULNO_ASSERT(op.obj_type == ObjType::List || op.obj_type == ObjType::Text,
                "assertion failed: obj_typ.is_sequence()");
    if (op.obj_type == ObjType::List) {
      log.insert_and_maybe_expose(op.obj, op.index, op.hydrate_value(encoding), op.id, false,
                                  false);
      return;
    }
    const auto* s = std::get_if<ScalarValue::Str>(&op.value.v);
    const bool str = op.action == Action::Set && s != nullptr;
    log.splice(op.obj, op.index, str ? s->v.view() : std::string_view("\xEF\xBF\xBC"),
               std::move(marks));
    return;
  }
  // A non-inserting op is addressed by its map key, or otherwise by its visible index. A delete
  // removes one element at that index.
  const auto* m = std::get_if<op_set2::types::KeyRef::Map>(&op.key.v);
  const types::Prop prop = m != nullptr ? types::Prop(std::string(m->key.view()))
                                        : types::Prop(types::Prop::Seq{op.index});
  if (op.action == Action::Delete) {
    if (m != nullptr) {
      log.delete_map(op.obj, m->key.view());
    } else {
      log.delete_seq(op.obj, op.index, 1);
    }
    return;
  }
  if (const auto n = increment_amount(op)) {
    log.increment(op.obj, prop, *n, op.id);
    return;
  }
  log.put(op.obj, prop, op.hydrate_value(encoding), op.id, false, false);
}

// The change itself is dropped; only its hash is returned.
std::optional<ChangeHash> TransactionInner::commit(Ambrel& doc, std::optional<std::string> message,
                                                   std::optional<std::int64_t> time) && {
  auto c = std::move(*this).commit_change(doc, std::move(message), time);
  if (!c) return std::nullopt;
  return c->hash();
}

std::optional<change::Change> TransactionInner::commit_change(Ambrel& doc,
                                                              std::optional<std::string> message,
                                                              std::optional<std::int64_t> time) && {
  // When seq is 1, this transaction would have been the actor's first change. Having made nothing,
  // the actor is removed before unused actors are pruned.
  if (operations_.empty()) {
    // A new actor made nothing: it leaves the table again.
    if (seq_ == 1) doc.remove_actor(actor_index_);
    doc.remove_unused_actors();
    return std::nullopt;
  }
  return std::move(*this).commit_impl(doc, std::move(message), time);
}

change::Change TransactionInner::commit_impl(Ambrel& doc, std::optional<std::string> message,
                                             std::optional<std::int64_t> time) && {
  if (message) message_ = std::move(message);
  if (time) time_ = *time;
  // Deps are sorted before lookup, and deps unknown to the change graph are skipped.
  std::ranges::sort(deps_);
  const change_graph::ChangeGraph& graph = doc.change_graph();
  op_set2::change::collector::BuildChangeMetadata meta;
  for (const ChangeHash& d : deps_) {
    if (const auto node = graph.node(d)) meta.deps.push_back(*node);
  }
  meta.actor = actor_index_;
  meta.seq = seq_;
  meta.start_op = start_op_;
  // `operations_` is non-empty here (commit_change checks). For example, start_op 10 with 3 ops
  // gives max_op 12.
  meta.max_op = start_op_ + operations_.size() - 1;
  meta.timestamp = time_;
  // The message is borrowed from `message_`, which lives until build_change has returned.
  if (message_) meta.message = op_set2::types::CowStr::borrowed(*message_);
  change::Change c(op_set2::change::build_change(operations_, meta, graph, doc.op_set().actors()));
  const auto added = doc.update_history(c);
  ULNO_ASSERT(added.has_value(), "assertion failed: a committed change extends the history");
  doc.remove_unused_actors();
  return c;
}

std::size_t TransactionInner::rollback(Ambrel& doc) && {
  // The swap puts the opening-time set back; the edited set goes into the transaction's copy and
  // is discarded with the transaction.
  std::swap(doc.op_set_mut(), op_set_copy_);
  if (seq_ == 1) doc.remove_actor(actor_index_);
  doc.remove_unused_actors();
  return operations_.size();
}

}  // namespace ambrel::transaction::inner
