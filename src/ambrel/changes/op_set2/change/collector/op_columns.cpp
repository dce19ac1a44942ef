// The operation columns of one change.
#include "ambrel/changes/op_set2/change/collector/op_columns.hpp"

#include <cstring>
#include <utility>

#include "base/invariant.hpp"
#include "tressel/rle.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

// Copies a column's bytes to the end of out; the range they take, counted
// from `base`.
Range copy_out(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& out,
               std::size_t base) {
  // The range is taken against base, not against the start of out. For example, with base 10, out
  // holding 14 bytes and a 3-byte column, the column takes Range{4, 7}.
  const std::size_t start = out.size();
  out.insert(out.end(), bytes.begin(), bytes.end());
  return Range{start - base, out.size() - base};
}

}  // namespace

// Borrowed text is handed back as its own view. Owned text is copied into kept_, a deque whose
// strings stay put, so the view lasts until clear() runs at the end of write.
std::string_view OpColumns::keep(const types::CowStr& s) {
  if (!s.is_owned()) return s.view();
  return kept_.emplace_back(s.view());
}

void OpColumns::put_value(const types::ScalarValue& v) {
  // Text, the value of nearly every op of typed text, without a visit:
  // metadata length << 4 | 6, its bytes as they are.
  if (const auto* s = std::get_if<types::ScalarValue::Str>(&v.v)) {
    const std::string_view t = s->v.view();
    value_meta_.append(meta::ValueMeta(static_cast<std::uint64_t>(t.size()) << 4 | 6));
    // A one-character string is pushed as one byte, and a longer one is copied in with one resize
    // and memcpy. An empty string adds its metadata item but no value bytes. For example, "ab"
    // gives the metadata (2 << 4) | 6 = 38 and the bytes 'a' 'b'.
    if (t.size() == 1) {
      value_.push_back(static_cast<std::uint8_t>(t.front()));
    } else if (!t.empty()) {
      const std::size_t at = value_.size();
      value_.resize(at + t.size());
      std::memcpy(value_.data() + at, t.data(), t.size());
    }
    return;
  }
  // Every other kind of value takes its metadata from ValueMeta::from and appends its own raw
  // bytes.
  value_meta_.append(meta::ValueMeta::from(v));
  v.append_raw(value_);
}

template <class O>
void OpColumns::put(const O& op, std::span<const types::OpId> preds) {
  using types::ActorIdx;
  // A root object puts null in both object columns. If every op of a change is on the root, both
  // columns stay all null and write no bytes.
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
    // Any key that is not a map key is read as a sequence key.
    const types::ElemId e = std::get<types::KeyRef::Seq>(op.key.v).elem;
    // The head element has no actor, but its counter is still appended, so the delta column keeps
    // one item per op.
    key_actor_.append(e.is_head() ? std::nullopt : std::optional(ActorIdx{e.id.actor()}));
    key_ctr_.append(std::int64_t{e.id.counter()});
    key_str_.append(std::nullopt);
  }
  insert_.append(op.insert);
  action_.append(op.action);
  put_value(op.value);
  // The count comes first, then one actor item and one counter item per pred in list order. The
  // pred columns therefore hold as many items as the counts add up to.
  pred_count_.append(preds.size());
  for (const types::OpId p : preds) {
    pred_actor_.append(ActorIdx{p.actor()});
    pred_ctr_.append(std::int64_t{p.counter()});
  }
  expand_.append(op.expand);
  mark_name_.append(op.mark_name ? std::optional(keep(*op.mark_name)) : std::nullopt);
  ++len_;
}

template void OpColumns::put(const op::OpBuilder&, std::span<const types::OpId>);
template void OpColumns::put(const op::Op&, std::span<const types::OpId>);

// The column is flushed, then its runs are read back one at a time. Each non-null actor is
// renumbered through mapping, and the run is encoded again through remap_. Nulls pass through
// unchanged. A column with no non-null value writes nothing and gives an empty range at out's
// current end.
Range OpColumns::write_actors(Actor& col, std::vector<std::uint8_t>& out, std::size_t base,
                              std::span<const std::optional<std::uint32_t>> mapping) {
  const std::size_t start = out.size();
  if (col.any) {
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
    remap_.flush(w);
  }
  return Range{start - base, out.size() - base};
}

ChangeOpsColumns OpColumns::write(std::vector<std::uint8_t>& out,
                                  std::span<const std::optional<std::uint32_t>> mapping) {
  const std::size_t base = out.size();
  // A column that is all null writes no bytes and gives an empty range where it would have
  // started.
  const auto rle = [&out, base](auto& col) {
    if (!col.any) return Range{out.size() - base, out.size() - base};
    col.flush();
    return copy_out(col.bytes, out, base);
  };
  const auto delta = [&out, base](Delta& col) {
    if (!col.any) return Range{out.size() - base, out.size() - base};
    col.flush();
    return copy_out(col.bytes, out, base);
  };
  // The boolean state is flushed into the column's own bytes first, so its last pending flag is
  // part of what gets copied.
  const auto flags = [&out, base](Flags& col) {
    tressel::encoder::VecWriter<bool> w(col.bytes);
    col.state.flush(w);
    return copy_out(col.bytes, out, base);
  };

  ChangeOpsColumns cols;
  const Range obj_actor = write_actors(obj_actor_, out, base, mapping);
  const Range obj_ctr = rle(obj_ctr_);
  // The object columns are recorded only as a pair, when both have bytes.
  if (!obj_actor.empty() && !obj_ctr.empty()) cols.obj = std::pair(obj_actor, obj_ctr);
  cols.key_actor = write_actors(key_actor_, out, base, mapping);
  cols.key_counter = delta(key_ctr_);
  cols.key_string = rle(key_str_);
  if (len_ > 0) cols.insert = flags(insert_);
  cols.action = rle(action_);
  cols.val_meta = rle(value_meta_);
  cols.val_raw = copy_out(value_, out, base);
  cols.pred_count = rle(pred_count_);
  cols.pred_actor = write_actors(pred_actor_, out, base, mapping);
  cols.pred_counter = delta(pred_ctr_);
  if (expand_.any) cols.expand = flags(expand_);
  cols.mark_name = rle(mark_name_);
  // The encoder is emptied only after every column is out, so views into kept_ hold while the
  // key-string and mark-name columns are written.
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
  const auto reset_run = [&reset](auto& col) {
    reset(col);
    col.last.reset();
    col.pending = 0;
  };
  reset_run(obj_actor_);
  reset_run(obj_ctr_);
  reset_run(key_actor_);
  reset_run(key_ctr_);
  // The running value starts again at zero, so the next change's first counter is written as its
  // own difference. For example, a first counter of 5 is written as 5.
  key_ctr_.abs = 0;
  reset_run(key_str_);
  reset(insert_);
  reset_run(action_);
  reset_run(value_meta_);
  reset_run(pred_count_);
  reset_run(pred_actor_);
  reset_run(pred_ctr_);
  pred_ctr_.abs = 0;
  reset(expand_);
  reset_run(mark_name_);
  value_.clear();
  kept_.clear();
  len_ = 0;
}

}  // namespace ambrel::op_set2::change::collector
