// The value state of one key: recording, and the events of a map key.
#include "ambrel/document/op_set2/change/batch/value_state.hpp"

#include <algorithm>
#include <utility>

namespace ambrel::op_set2::change::batch {

namespace {

using types::ScalarValue;

// The same scalar, its text and bytes viewed rather than copied.
ScalarValue borrowed(const ScalarValue& v) {
  // Str, Bytes and Unknown are rebuilt around borrowed views of the same storage. Every other
  // scalar holds no heap data and is returned by value unchanged.
  if (const auto* s = std::get_if<ScalarValue::Str>(&v.v))
    return ScalarValue{ScalarValue::Str{types::CowStr::borrowed(s->v.view())}};
  if (const auto* b = std::get_if<ScalarValue::Bytes>(&v.v))
    return ScalarValue{ScalarValue::Bytes{types::CowBytes::borrowed(b->v.view())}};
  if (const auto* u = std::get_if<ScalarValue::Unknown>(&v.v))
    return ScalarValue{
        ScalarValue::Unknown{u->type_code, types::CowBytes::borrowed(u->bytes.view())}};
  return v;
}

// The amount an Increment adds: its number, else 0.
std::uint64_t amount(const ScalarValue& v) noexcept {
  // Int, Counter and Timestamp are cast to 64-bit unsigned, so a negative amount wraps. Adding it
  // to a counter modulo 2^64 and casting back still gives the signed sum. For example, -3 becomes
  // 2^64-3, and 10 plus that wraps to 7.
  if (const auto* i = std::get_if<ScalarValue::Int>(&v.v)) return static_cast<std::uint64_t>(i->v);
  if (const auto* u = std::get_if<ScalarValue::Uint>(&v.v)) return u->v;
  if (const auto* c = std::get_if<ScalarValue::Counter>(&v.v))
    return static_cast<std::uint64_t>(c->v);
  if (const auto* t = std::get_if<ScalarValue::Timestamp>(&v.v))
    return static_cast<std::uint64_t>(t->v);
  return 0;
}

// Null unless the reference is a scalar holding a Counter. This is how process_change_op keeps
// increments off non-counter records.
const ScalarValue::Counter* counter_of(const ValueRef& v) noexcept {
  const auto* s = std::get_if<ValueRef::Scalar>(&v.v);
  return s != nullptr ? std::get_if<ScalarValue::Counter>(&s->value.v) : nullptr;
}

}  // namespace

ValueRef borrow_value(types::Action action, const ScalarValue& value) {
  // A make op yields only the type of the object it makes, and its scalar is ignored.
  if (const auto t = types::made_type(action)) return ValueRef{ValueRef::Object{*t}};
  return ValueRef{ValueRef::Scalar{borrowed(value)}};
}

hydrate::Value ValueRecord::hydrate(TextEncoding encoding) const {
  if (const auto* o = std::get_if<ValueRef::Object>(&value.v))
    return hydrate::Value::make(o->type, encoding);
  // A counter reports its stored start value c->v unchanged and start plus `added` as its current
  // value. The sum is taken unsigned, so overflow wraps rather than being signed overflow.
  if (const auto* c = counter_of(value)) {
    const auto current = static_cast<std::int64_t>(static_cast<std::uint64_t>(c->v) + added);
    return hydrate::Value::make(value::ScalarValue{value::Counter{c->v, current}});
  }
  // Any other value must be a Scalar here, since std::get throws bad_variant_access otherwise.
  return hydrate::Value::make(std::get<ValueRef::Scalar>(value.v).value);
}

std::int64_t ValueRecord::number() const noexcept {
  const auto* s = std::get_if<ValueRef::Scalar>(&value.v);
  if (s == nullptr) return 0;
  if (const auto* c = std::get_if<ScalarValue::Counter>(&s->value.v))
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(c->v) + added);
  // Only numeric scalars count. Bool, string, bytes and other scalars fall through to 0.
  if (std::holds_alternative<ScalarValue::Int>(s->value.v) ||
      std::holds_alternative<ScalarValue::Uint>(s->value.v) ||
      std::holds_alternative<ScalarValue::Timestamp>(s->value.v))
    return static_cast<std::int64_t>(amount(s->value));
  return 0;
}

void ValueState::record_existing(ValueRef value, OpId id, bool overwritten) {
  // Rows arrive in id order, so a later overwritten row was the winner over the surviving
  // `before`. Hiding it lets `before` show again. That record is marked resurfaced, and the
  // overwritten row itself is not kept.
  if (overwritten && before_ && !before_->overwritten) {
    before_->resurfaced = true;
    return;
  }
  // Two surviving rows at one key record the second with conflict true, because the first still
  // shows.
  const bool conflict = before_ && !before_->overwritten;
  before_ = ValueRecord{std::move(value), 0, id, overwritten, conflict, false};
}

void ValueState::process_change_op(const op::ChangeOp& op, const op::BatchOps& batch) {
  switch (op.action) {
    case types::Action::Delete:
      return;
    case types::Action::Mark:
      // Without mark tracking, new marks are dropped. Mark data present means a mark begins; none
      // means it ends.
      if (!marks_) return;
      if (auto data = batch.mark_data(op)) {
        marks_after_.mark_begin(op.id, std::move(*data));
      } else {
        marks_after_.mark_end(op.id);
      }
      return;
    case types::Action::Increment: {
      // The first increment naming a surviving `before` copies it into `after`, so `before` keeps
      // the old count. For example, counter 5 plus increment 3 leaves n(before)=5 and n(after)=8,
      // both with the same id, and map_flush reports +3.
      const std::span<const OpId> pred = batch.pred(op);
      const auto is_pred = [&pred](OpId id) { return std::ranges::find(pred, id) != pred.end(); };
      if (!after_ && before_ && !before_->overwritten && is_pred(before_->id)) after_ = before_;
      if (after_ && is_pred(after_->id) && counter_of(after_->value) != nullptr)
        after_->added += amount(batch.value(op));
      return;
    }
    default:
      break;
  }
  // An op hidden by any non-increment successor in the batch never becomes `after`. One whose
  // successors are all increments does.
  if (std::ranges::any_of(batch.succ(op), [](const op::SuccEntry& s) { return !s.inc; })) return;
  const bool conflict = after_ && !after_->overwritten;
  after_ = ValueRecord{borrow_value(op.action, batch.value(op)), 0, op.id, false, conflict, false};
}

void ValueState::map_flush(patches::patch_log::PatchLog* to) {
  // The key and both records are cleared before any early return. This resets the state for the
  // next key even with no log or for an element key.
  const Key key = std::exchange(key_, Key{});
  std::optional<ValueRecord> b = std::exchange(before_, std::nullopt);
  std::optional<ValueRecord> a = std::exchange(after_, std::nullopt);
  if (to == nullptr || key.kind != Key::Map || (!b && !a)) return;
  patches::patch_log::PatchLog& log = *to;
  if (!b) {
    log.put_map(obj_, key.map, a->hydrate(encoding_), a->id, a->conflict, false);
  } else if (!a) {
    if (b->resurfaced) {
      log.put_map(obj_, key.map, b->hydrate(encoding_), b->id, b->conflict, true);
    } else if (b->overwritten) {
      log.delete_map(obj_, key.map);
    }
  } else if (b->id < a->id) {
    log.put_map(obj_, key.map, a->hydrate(encoding_), a->id,
                (a->conflict && !b->conflict) || !b->overwritten, false);
  } else if (a->id < b->id) {
    // The old winner still shows and still wins, so only a newly appearing conflict is reported,
    // and none if b already had one.
    if (!b->conflict) log.flag_conflict_map(obj_, key.map);
  } else {
    // The same op before and after, changed only by increments. The difference is taken unsigned
    // and cast back so it wraps. For example, 5 to 8 gives 3, and no event is sent when nothing
    // was added.
    const auto d = static_cast<std::int64_t>(static_cast<std::uint64_t>(a->number()) -
                                             static_cast<std::uint64_t>(b->number()));
    if (d != 0) log.increment_map(obj_, key.map, d, a->id);
  }
}

}  // namespace ambrel::op_set2::change::batch
