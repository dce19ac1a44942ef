// The slots of the small changes.
#include "ambrel/op_set2/change/collector/slots.hpp"

#include <algorithm>
#include <ranges>
#include <type_traits>
#include <utility>
#include <variant>

#include "ambrel/op_set2/meta.hpp"
#include "base/invariant.hpp"
#include "tressel/boolean.hpp"
#include "tressel/delta.hpp"
#include "tressel/rle.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

using storage::parse::Range;

// The change-local number of an actor index.
types::ActorIdx local(std::uint32_t a, std::span<const std::optional<std::uint32_t>> mapping) {
  // Fails when `a` lies past the mapping or has no number, so every actor a slot names needs a
  // change-local number.
  ULNO_ASSERT(a < mapping.size() && mapping[a],
              "assertion failed: actor has no change-local number");
  return types::ActorIdx{*mapping[a]};
}

// The value's bytes as a view of column bytes, when the scalar borrows them.
std::optional<std::span<const std::uint8_t>> borrowed_raw(const types::ScalarValue& v) {
  using S = types::ScalarValue;
  // Only the non-owned Str, Bytes and Unknown payloads give a view; numbers and owned payloads
  // give nullopt, and put_fields then encodes them itself.
  if (const auto* s = std::get_if<S::Str>(&v.v); s && !s->v.is_owned()) {
    const std::string_view t = s->v.view();
    return std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  }
  if (const auto* b = std::get_if<S::Bytes>(&v.v); b && !b->v.is_owned()) return b->v.view();
  if (const auto* u = std::get_if<S::Unknown>(&v.v); u && !u->bytes.is_owned())
    return u->bytes.view();
  return std::nullopt;
}

}  // namespace

// kept_ is a deque, so emplace_back never moves earlier strings and views handed out before stay
// valid.
std::string_view Slots::keep(const types::CowStr& s) {
  if (!s.is_owned()) return s.view();
  return kept_.emplace_back(s.view());
}

// Reads `op` and leaves it in place; its owned text is copied by keep, and its preds are copied
// into preds_.
bool Slots::put(std::size_t at, op::OpBuilder&& op) {
  return put_fields(at, op, op.pred);
}

bool Slots::put(std::size_t at, const op::Op& row, std::span<const types::OpId> preds) {
  return put_fields(at, row, preds);
}

template <class Src>
bool Slots::put_fields(std::size_t at, const Src& op, std::span<const types::OpId> preds) {
  // A second put into a filled slot returns false and leaves the first op as it was.
  if (filled_[at] != 0) return false;
  filled_[at] = 1;
  // Builds the SlotOp inside the raw storage, since resize only reserves the room.
  SlotOp& s = *new (storage_[at].bytes) SlotOp{};
  // Only the counter of the op's own id is stored; the id's actor is not kept in the slot.
  s.counter = op.id.counter();
  s.obj = op.obj;
  if (const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v)) {
    s.map_key = true;
    // For a map key, elem keeps its default; for an element, key stays empty. map_key tells the
    // writers which one to read.
    s.key = keep(m->key);
  } else {
    s.elem = std::get<types::KeyRef::Seq>(op.key.v).elem;
  }
  s.insert = op.insert;
  s.action = op.action;
  // Stored as a plain word, then rebuilt with ValueMeta(op.meta) when written.
  s.meta = meta::ValueMeta::from(op.value).word();
  if (auto raw = borrowed_raw(op.value)) {
    s.raw = *raw;
  } else {
    // The value is encoded into reused scratch; up to 10 bytes (the size of inline_raw) go inline,
    // longer ones are copied into kept_. E.g. a 3-byte number gives inline_len 3; a value with no
    // raw bytes gives inline_len 0 and an empty raw span, which writes nothing.
    number_.clear();
    op.value.append_raw(number_);
    if (number_.size() <= s.inline_raw.size()) {
      std::copy(number_.begin(), number_.end(), s.inline_raw.begin());
      s.inline_len = static_cast<std::uint8_t>(number_.size());
    } else {
      const std::string& kept = kept_.emplace_back(number_.begin(), number_.end());
      s.raw = std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size());
    }
  }
  // Slots store an offset into preds_, not a pointer, since preds_ can reallocate as later slots
  // are put.
  s.preds_at = preds_.size();
  s.pred_count = static_cast<std::uint32_t>(preds.size());
  preds_.insert(preds_.end(), preds.begin(), preds.end());
  s.expand = op.expand;
  if (op.mark_name) {
    s.has_mark = true;
    s.mark_name = keep(*op.mark_name);
  }
  return true;
}

// A change of one op, the most common by far (a keystroke), written
// without the column encoders: each column holds one value or none, and a
// lone value is a literal of one, 7F then the value packed; a lone flag is
// a count of false items then of true ones (false: 01, true: 00 01). The
// preds, any number of them, go through the encoders as in write. Example,
// an insert of "a" at the head of text (1, 0), as op (2, 0) by the author:
//   obj actor 7F 00  obj counter 7F 01  key counter 7F 00  insert 00 01
//   action 7F 01  value meta 7F 16  value 61  pred count 7F 00
ChangeOpsColumns Slots::write_one(const SlotOp& op,
                                  std::span<const std::optional<std::uint32_t>> mapping,
                                  std::vector<std::uint8_t>& out) const {
  using types::ActorIdx;
  const std::size_t base = out.size();
  // An empty range at the current end: that column writes no bytes.
  const auto none = [&out, base] { return Range{out.size() - base, out.size() - base}; };
  // Each call starts where the last one ended, so the ranges follow in call order.
  const auto one = [&out, base]<class T>(const T& v) {
    const std::size_t start = out.size();
    out.push_back(0x7f);
    tressel::pack::Pack<T>::pack(v, out);
    return Range{start - base, out.size() - base};
  };
  // true writes 00 01 and false writes 01.
  const auto flag = [&out, base](bool v) {
    const std::size_t start = out.size();
    if (v) out.push_back(0x00);
    out.push_back(0x01);
    return Range{start - base, out.size() - base};
  };

  ChangeOpsColumns cols;
  // For the root object, cols.obj keeps its default and no bytes are written.
  if (!op.obj.is_root()) {
    const Range actor = one(local(op.obj.id.actor(), mapping));
    cols.obj = std::pair(actor, one(std::uint64_t{op.obj.id.counter()}));
  }
  // Map keys and the head give no key actor, but any element key, the head included, gets a
  // counter.
  cols.key_actor =
      op.map_key || op.elem.is_head() ? none() : one(local(op.elem.id.actor(), mapping));
  cols.key_counter = op.map_key ? none() : one(static_cast<std::int64_t>(op.elem.id.counter()));
  cols.key_string = op.map_key ? one(op.key) : none();
  cols.insert = flag(op.insert);
  cols.action = one(op.action);
  cols.val_meta = one(meta::ValueMeta(op.meta));
  // Inline bytes when inline_len is set, otherwise the raw span, which may be empty.
  const std::size_t raw_at = out.size();
  if (op.inline_len > 0) {
    out.insert(out.end(), op.inline_raw.begin(), op.inline_raw.begin() + op.inline_len);
  } else {
    out.insert(out.end(), op.raw.begin(), op.raw.end());
  }
  cols.val_raw = Range{raw_at - base, out.size() - base};
  cols.pred_count = one(std::uint64_t{op.pred_count});
  // Rebases an encoder's byte range to `base`.
  const auto range = [base](tressel::cursor::ByteRange r) {
    return Range{r.start - base, r.end - base};
  };
  const std::span<const types::OpId> p = preds(op);
  cols.pred_actor = range(tressel::rle::RleCursor<ActorIdx, 64>::encode_unless_empty(
      out, p | std::views::transform(
                   [&](types::OpId id) { return std::optional(local(id.actor(), mapping)); })));
  cols.pred_counter = range(tressel::delta::DeltaCursor::encode_unless_empty(
      out, p | std::views::transform(
                   [](types::OpId id) { return std::optional<std::int64_t>(id.counter()); })));
  // A false expand writes no bytes.
  cols.expand = op.expand ? flag(true) : none();
  cols.mark_name = op.has_mark ? one(op.mark_name) : none();
  return cols;
}

// A range of exactly one slot takes write_one; any other length, zero included, takes the encoder
// path. Either way, the slots written read as empty afterwards, and put may fill them again.
ChangeOpsColumns Slots::write(std::size_t begin, std::size_t end,
                              std::span<const std::optional<std::uint32_t>> mapping,
                              std::vector<std::uint8_t>& out,
                              std::vector<types::OpId>& pred_scratch) {
  if (end - begin == 1) {
    const ChangeOpsColumns cols = write_one(*slot(begin), mapping, out);
    filled_[begin] = 0;
    return cols;
  }
  using types::ActorIdx;
  // RawSlot is exactly the size and alignment of SlotOp, so slots [begin, end) lie next to each
  // other and can be viewed as one span.
  const std::span<const SlotOp> ops(slot(begin), end - begin);
  const std::size_t base = out.size();
  const auto range = [base](tressel::cursor::ByteRange r) {
    return Range{r.start - base, r.end - base};
  };
  // Each column: the encoder's bytes for one value per op.
  const auto column = [&]<class C>(std::type_identity<C>, auto value_of) {
    return range(C::encode_unless_empty(out, ops | std::views::transform(value_of)));
  };
  using ActorCol = tressel::rle::RleCursor<ActorIdx, 64>;
  using UintCol = tressel::rle::UintCursor;
  using StrCol = tressel::rle::StrCursor;
  using DeltaCol = tressel::delta::DeltaCursor;

  ChangeOpsColumns cols;
  const Range obj_actor = column(std::type_identity<ActorCol>(), [&](const SlotOp& op) {
    return op.obj.is_root() ? std::nullopt : std::optional(local(op.obj.id.actor(), mapping));
  });
  const Range obj_ctr = column(std::type_identity<UintCol>(), [](const SlotOp& op) {
    return op.obj.is_root() ? std::nullopt : std::optional<std::uint64_t>(op.obj.id.counter());
  });
  // The pair is set only when both columns took bytes.
  if (!obj_actor.empty() && !obj_ctr.empty()) cols.obj = std::pair(obj_actor, obj_ctr);
  cols.key_actor = column(std::type_identity<ActorCol>(), [&](const SlotOp& op) {
    return op.map_key || op.elem.is_head() ? std::nullopt
                                           : std::optional(local(op.elem.id.actor(), mapping));
  });
  cols.key_counter = column(std::type_identity<DeltaCol>(), [](const SlotOp& op) {
    return op.map_key ? std::nullopt : std::optional<std::int64_t>(op.elem.id.counter());
  });
  cols.key_string = column(std::type_identity<StrCol>(), [](const SlotOp& op) {
    return op.map_key ? std::optional(op.key) : std::nullopt;
  });
  // As in write_ops, insert is encoded for any non-empty range even if every flag is false.
  if (!ops.empty()) {
    cols.insert = range(tressel::boolean::BooleanCursor::encode(
        out, ops | std::views::transform([](const SlotOp& op) { return op.insert; })));
  }
  cols.action = column(std::type_identity<tressel::rle::RleCursor<types::Action, 64>>(),
                       [](const SlotOp& op) { return std::optional(op.action); });
  cols.val_meta = column(std::type_identity<tressel::rle::RleCursor<meta::ValueMeta, 64>>(),
                         [](const SlotOp& op) { return std::optional(meta::ValueMeta(op.meta)); });
  const std::size_t raw_at = out.size();
  for (const SlotOp& op : ops) {
    if (op.inline_len > 0) {
      out.insert(out.end(), op.inline_raw.begin(), op.inline_raw.begin() + op.inline_len);
    } else {
      out.insert(out.end(), op.raw.begin(), op.raw.end());
    }
  }
  cols.val_raw = Range{raw_at - base, out.size() - base};
  // Counts come in op order, matching the order in which the preds are flattened below.
  cols.pred_count = column(std::type_identity<UintCol>(), [](const SlotOp& op) {
    return std::optional<std::uint64_t>(op.pred_count);
  });
  // Every op's preds in turn, gathered in the caller's scratch list, so
  // that writers of different changes may run at once.
  pred_scratch.clear();
  for (const SlotOp& op : ops) {
    const auto p = preds(op);
    pred_scratch.insert(pred_scratch.end(), p.begin(), p.end());
  }
  cols.pred_actor = range(
      ActorCol::encode_unless_empty(out, pred_scratch | std::views::transform([&](types::OpId p) {
                                           return std::optional(local(p.actor(), mapping));
                                         })));
  cols.pred_counter = range(
      DeltaCol::encode_unless_empty(out, pred_scratch | std::views::transform([](types::OpId p) {
                                           return std::optional<std::int64_t>(p.counter());
                                         })));
  cols.expand = range(tressel::boolean::BooleanCursor::encode_unless_empty(
      out, ops | std::views::transform([](const SlotOp& op) { return op.expand; })));
  cols.mark_name = column(std::type_identity<StrCol>(), [](const SlotOp& op) {
    return op.has_mark ? std::optional(op.mark_name) : std::nullopt;
  });
  // Clears the flags only for these slots, so writers on other ranges are untouched.
  std::fill(filled_.begin() + static_cast<std::ptrdiff_t>(begin),
            filled_.begin() + static_cast<std::ptrdiff_t>(end), 0);
  return cols;
}

}  // namespace ambrel::op_set2::change::collector
