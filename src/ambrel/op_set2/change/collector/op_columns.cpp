// The operation columns of one change.
#include "ambrel/op_set2/change/collector/op_columns.hpp"

#include <ranges>
#include <type_traits>
#include <utility>

#include "base/invariant.hpp"
#include "tressel/rle.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

// Copies a column's bytes to the end of out; the range they take, counted
// from `base`.
Range copy_out(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& out,
               std::size_t base) {
  // The start is taken before the insert so the range covers exactly the appended bytes, counted
  // from `base`; e.g. base 100, out at 130 and 5 bytes give Range{30, 35}.
  const std::size_t start = out.size();
  out.insert(out.end(), bytes.begin(), bytes.end());
  return Range{start - base, out.size() - base};
}

// The change-local number of an actor index.
types::ActorIdx local(std::uint32_t a, std::span<const std::optional<std::uint32_t>> mapping) {
  // Fails when `a` lies past the mapping or the mapping holds no number for it, so every actor an
  // op names must be given a change-local number before writing.
  ULNO_ASSERT(a < mapping.size() && mapping[a],
              "assertion failed: actor has no change-local number");
  return types::ActorIdx{*mapping[a]};
}

}  // namespace

// Encodes the ops, in order, one column after another at the end of `out`, with ranges counted
// from out's size at the call; every entry of `ops` is dereferenced, so each must hold an op.
// `preds` is caller scratch, cleared and refilled here.
ChangeOpsColumns write_ops(std::span<const std::optional<op::OpBuilder>> ops,
                           std::span<const std::optional<std::uint32_t>> mapping,
                           std::vector<std::uint8_t>& out, std::vector<types::OpId>& preds) {
  using types::ActorIdx;
  using Elem = types::KeyRef::Seq;
  const std::size_t base = out.size();
  // Each column: the encoder's bytes for one value per op.
  const auto column = [&]<class C>(std::type_identity<C>, auto value_of) {
    const auto r = C::encode_unless_empty(
        out, ops | std::views::transform([&](const auto& op) { return value_of(*op); }));
    return Range{r.start - base, r.end - base};
  };
  using ActorCol = tressel::rle::RleCursor<ActorIdx, 64>;
  using UintCol = tressel::rle::UintCursor;
  using StrCol = tressel::rle::StrCursor;
  using DeltaCol = tressel::delta::DeltaCursor;
  // A null result means the key is a map key, which the key actor and counter columns turn into
  // null.
  const auto elem = [](const op::OpBuilder& op) -> const Elem* {
    return std::get_if<Elem>(&op.key.v);
  };

  ChangeOpsColumns cols;
  // Root objects give null here and in the counter column.
  const Range obj_actor = column(std::type_identity<ActorCol>(), [&](const op::OpBuilder& op) {
    return op.obj.is_root() ? std::nullopt : std::optional(local(op.obj.id.actor(), mapping));
  });
  const Range obj_ctr = column(std::type_identity<UintCol>(), [](const op::OpBuilder& op) {
    return op.obj.is_root() ? std::nullopt : std::optional<std::uint64_t>(op.obj.id.counter());
  });
  // The pair is set only when both columns took bytes; otherwise cols.obj keeps its default.
  if (!obj_actor.empty() && !obj_ctr.empty()) cols.obj = std::pair(obj_actor, obj_ctr);
  cols.key_actor = column(std::type_identity<ActorCol>(), [&](const op::OpBuilder& op) {
    const Elem* e = elem(op);
    // The head gives a null actor, but its counter is still written below, so every sequence key
    // has a counter.
    return e == nullptr || e->elem.is_head() ? std::nullopt
                                             : std::optional(local(e->elem.id.actor(), mapping));
  });
  cols.key_counter = column(std::type_identity<DeltaCol>(), [&](const op::OpBuilder& op) {
    const Elem* e = elem(op);
    return e == nullptr ? std::nullopt : std::optional<std::int64_t>(e->elem.id.counter());
  });
  cols.key_string = column(std::type_identity<StrCol>(), [](const op::OpBuilder& op) {
    const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v);
    return m == nullptr ? std::nullopt : std::optional(m->key.view());
  });
  // Written with `encode` rather than `encode_unless_empty`, so any non-empty change has an insert
  // column even if every flag is false; with no ops, cols.insert keeps its default.
  if (!ops.empty()) {
    const auto r = tressel::boolean::BooleanCursor::encode(
        out, ops | std::views::transform([](const auto& op) { return op->insert; }));
    cols.insert = Range{r.start - base, r.end - base};
  }
  cols.action = column(std::type_identity<tressel::rle::RleCursor<types::Action, 64>>(),
                       [](const op::OpBuilder& op) { return std::optional(op.action); });
  cols.val_meta = column(
      std::type_identity<tressel::rle::RleCursor<meta::ValueMeta, 64>>(),
      [](const op::OpBuilder& op) { return std::optional(meta::ValueMeta::from(op.value)); });
  // Raw value bytes are appended back to back in op order, not run through an encoder; the range
  // may be empty.
  const std::size_t raw_at = out.size();
  for (const auto& op : ops) op->value.append_raw(out);
  cols.val_raw = Range{raw_at - base, out.size() - base};
  // The counts come first and the flattened preds follow in the same op order, so count i says how
  // many of the following entries belong to op i; e.g. ops with 2, 0 and 1 preds give counts 2, 0,
  // 1 and a list of three preds.
  cols.pred_count = column(std::type_identity<UintCol>(), [](const op::OpBuilder& op) {
    return std::optional<std::uint64_t>(op.pred.size());
  });
  preds.clear();
  for (const auto& op : ops) preds.insert(preds.end(), op->pred.begin(), op->pred.end());
  // Like `column`, but over the flattened preds rather than over the ops.
  const auto pred_column = [&]<class C>(std::type_identity<C>, auto value_of) {
    const auto r = C::encode_unless_empty(out, preds | std::views::transform(value_of));
    return Range{r.start - base, r.end - base};
  };
  cols.pred_actor = pred_column(std::type_identity<ActorCol>(), [&](types::OpId p) {
    return std::optional(local(p.actor(), mapping));
  });
  cols.pred_counter = pred_column(std::type_identity<DeltaCol>(), [](types::OpId p) {
    return std::optional<std::int64_t>(p.counter());
  });
  {
    // Unlike insert, this goes through `encode_unless_empty`.
    const auto r = tressel::boolean::BooleanCursor::encode_unless_empty(
        out, ops | std::views::transform([](const auto& op) { return op->expand; }));
    cols.expand = Range{r.start - base, r.end - base};
  }
  // Ops without a mark name give null.
  cols.mark_name = column(std::type_identity<StrCol>(), [](const op::OpBuilder& op) {
    return op.mark_name ? std::optional(op.mark_name->view()) : std::nullopt;
  });
  return cols;
}

// A borrowed string is returned as it is; an owned one is copied into kept_, and the returned view
// points at that copy, which is dropped only by clear.
std::string_view OpColumns::keep(const types::CowStr& s) {
  if (!s.is_owned()) return s.view();
  return kept_.emplace_back(s.view());
}

// Adds one value to every per-op column, using null for the key kind the op does not use. The pred
// columns take one entry per pred, so their length differs from len_.
void OpColumns::append(const op::OpBuilder& op) {
  using types::ActorIdx;
  if (op.obj.is_root()) {
    obj_actor_.append(std::nullopt);
    obj_ctr_.append(std::nullopt);
  } else {
    obj_actor_.append(ActorIdx{op.obj.id.actor()});
    obj_ctr_.append(op.obj.id.counter());
  }
  if (const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v)) {
    key_actor_.append(std::nullopt);
    key_ctr_.append(std::nullopt);
    key_str_.append(keep(m->key));
  } else {
    // Any key that is not a map key is read as a sequence element.
    const types::ElemId e = std::get<types::KeyRef::Seq>(op.key.v).elem;
    key_actor_.append(e.is_head() ? std::nullopt : std::optional(ActorIdx{e.id.actor()}));
    // The counter is written even for the head element, which gets only a null actor.
    key_ctr_.append(std::int64_t{e.id.counter()});
    key_str_.append(std::nullopt);
  }
  insert_.append(op.insert);
  action_.append(op.action);
  value_meta_.append(meta::ValueMeta::from(op.value));
  // The value's raw bytes go straight into value_, with no run encoding.
  op.value.append_raw(value_);
  pred_count_.append(op.pred.size());
  for (const types::OpId p : op.pred) {
    pred_actor_.append(ActorIdx{p.actor()});
    pred_ctr_.append(std::int64_t{p.counter()});
  }
  expand_.append(op.expand);
  mark_name_.append(op.mark_name ? std::optional(keep(*op.mark_name)) : std::nullopt);
  // len_ counts ops; write uses it to decide whether the insert column is written.
  ++len_;
}

// The column was encoded with document actor indices. Each run is read back, renumbered through
// `mapping` and encoded again through remap_, because renumbering can join or split runs. Null
// runs pass through unchanged. An unused column writes nothing and gives an empty range at out's
// end.
Range OpColumns::write_actors(Actor& col, std::vector<std::uint8_t>& out, std::size_t base,
                              std::span<const std::optional<std::uint32_t>> mapping) {
  const std::size_t start = out.size();
  if (col.any) {
    // The flush puts the pending run into col.bytes before the bytes are read back.
    col.flush();
    // Every run read back and written again with the change-local number.
    tressel::rle::RleCursor<types::ActorIdx, 64> c;
    tressel::encoder::VecWriter<types::ActorIdx> w(out);
    const std::span<const std::uint8_t> bytes(col.bytes);
    while (auto run = c.next(bytes)) {
      if (run->value) {
        const std::uint32_t a = run->value->v;
        ULNO_ASSERT(a < mapping.size() && mapping[a],
                    "assertion failed: actor has no change-local number");
        run->value = types::ActorIdx{*mapping[a]};
      }
      remap_.append_chunk(w, *run);
    }
    // Writes remap_'s last pending run, so that it cannot spill into the next actor column.
    remap_.flush(w);
  }
  return Range{start - base, out.size() - base};
}

// Call append once per op, then write once: it emits the columns in the same order as write_ops
// and then clears, ready for the next change.
ChangeOpsColumns OpColumns::write(std::vector<std::uint8_t>& out,
                                  std::span<const std::optional<std::uint32_t>> mapping) {
  const std::size_t base = out.size();
  const auto rle = [&out, base](auto& col) {
    // An unused column writes nothing and gives an empty range at the current end.
    if (!col.any) return Range{out.size() - base, out.size() - base};
    col.flush();
    return copy_out(col.bytes, out, base);
  };
  const auto delta = [&out, base](Delta& col) {
    if (!col.any) return Range{out.size() - base, out.size() - base};
    // The delta state holds a pending value that has to be flushed into col.bytes before they are
    // copied out.
    tressel::encoder::VecWriter<std::int64_t> w(col.bytes);
    col.state.flush(w);
    return copy_out(col.bytes, out, base);
  };
  // No `any` check here; the callers below decide whether to call it (insert when len_ > 0, expand
  // only when some op used it).
  const auto flags = [&out, base](Flags& col) {
    tressel::encoder::VecWriter<bool> w(col.bytes);
    col.state.flush(w);
    return copy_out(col.bytes, out, base);
  };

  ChangeOpsColumns cols;
  const Range obj_actor = write_actors(obj_actor_, out, base, mapping);
  const Range obj_ctr = rle(obj_ctr_);
  if (!obj_actor.empty() && !obj_ctr.empty()) cols.obj = std::pair(obj_actor, obj_ctr);
  cols.key_actor = write_actors(key_actor_, out, base, mapping);
  cols.key_counter = delta(key_ctr_);
  cols.key_string = rle(key_str_);
  if (len_ > 0) cols.insert = flags(insert_);
  cols.action = rle(action_);
  cols.val_meta = rle(value_meta_);
  // Copied even when empty, which gives an empty range.
  cols.val_raw = copy_out(value_, out, base);
  cols.pred_count = rle(pred_count_);
  cols.pred_actor = write_actors(pred_actor_, out, base, mapping);
  cols.pred_counter = delta(pred_ctr_);
  if (expand_.any) cols.expand = flags(expand_);
  cols.mark_name = rle(mark_name_);
  // Clearing after writing means views into kept_ do not outlive the change.
  clear();
  return cols;
}

void OpColumns::clear() {
  // The byte buffers keep their room for the next change; the states start
  // again (a column of nulls was never flushed, delta and boolean states
  // carry values past a flush).
  const auto reset = [](auto& col) {
    col.bytes.clear();
    col.any = false;
    col.state = decltype(col.state)();
  };
  reset(obj_actor_);
  reset(obj_ctr_);
  reset(key_actor_);
  reset(key_ctr_);
  reset(key_str_);
  reset(insert_);
  reset(action_);
  reset(value_meta_);
  reset(pred_count_);
  reset(pred_actor_);
  reset(pred_ctr_);
  reset(expand_);
  reset(mark_name_);
  value_.clear();
  kept_.clear();
  len_ = 0;
}

}  // namespace ambrel::op_set2::change::collector
