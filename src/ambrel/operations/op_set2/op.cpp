// Questions asked of one operation row.
#include "ambrel/operations/op_set2/op.hpp"

#include "base/invariant.hpp"
#include "base/quote.hpp"

namespace ambrel::op_set2::op {

// A non-Counter with any successor is hidden even when that successor has an amount. add_succ
// drops amounts for anything but a Counter, so only a Counter's successors can carry one.
bool Op::visible() const {
  if (action == Action::Increment) return false;
  if (std::holds_alternative<ScalarValue::Counter>(value.v)) {
    SuccIncCursors succ(succ_cursors);
    while (auto s = succ.next()) {
      if (!s->inc) return false;
    }
    return true;
  }
  return succ_cursors.len == 0;
}

void Op::fix_counter(const clock::Clock* clock) {
  auto* counter = std::get_if<ScalarValue::Counter>(&value.v);
  if (counter == nullptr) return;
  // The sum runs in unsigned 64-bit so overflow wraps instead of being signed overflow. Example:
  // stored 5 with increments 3 and -2 gives 5 + 3 + (2^64 - 2), which wraps to 6.
  auto total = static_cast<std::uint64_t>(counter->v);
  SuccIncCursors succ(succ_cursors);
  while (auto s = succ.next()) {
    // A successor without an amount, such as a Set that overwrites the counter, adds nothing here
    // and does not stop the sum.
    if (s->inc && (clock == nullptr || clock->covers(s->id)))
      total += static_cast<std::uint64_t>(*s->inc);
  }
  counter->v = static_cast<std::int64_t>(total);
}

bool Op::scope_to_clock(const clock::Clock* clock) {
  // An op outside the clock returns before its Counter is touched, so the stored value stays as it
  // was.
  if (clock != nullptr && !clock->covers(id)) return false;
  auto* counter = std::get_if<ScalarValue::Counter>(&value.v);
  auto total = counter != nullptr ? static_cast<std::uint64_t>(counter->v) : 0;
  SuccIncCursors succ(succ_cursors);
  while (auto s = succ.next()) {
    // Successors the clock does not cover neither hide the op nor add their amount.
    if (clock != nullptr && !clock->covers(s->id)) continue;
    // The partial sum lives only in `total`, so the op's Counter keeps its stored value when a
    // covered overwrite hides it.
    if (!s->inc) return false;
    total += static_cast<std::uint64_t>(*s->inc);
  }
  if (counter != nullptr) counter->v = static_cast<std::int64_t>(total);
  return true;
}

types::ValueRef Op::value_ref() const {
  // invariant_failure does not return; the op's debug text goes into the message.
  if (action == Action::Increment) {
    ulno::base::invariant_failure("cant convert op into a value - " + debug());
  }
  auto t = types::OpType::from_action_and_value(action, value, mark_name, expand);
  using T = types::OpType;
  if (const auto* make = std::get_if<T::Make>(&t.v)) return {types::ValueRef::Object{make->type}};
  // The scalar is moved out of the local OpType, so borrowed text still points into the columns.
  if (auto* put = std::get_if<T::Put>(&t.v))
    return {types::ValueRef::Scalar{std::move(put->value)}};
  if (std::holds_alternative<T::MarkBegin>(t.v))
    return {types::ValueRef::Scalar{{ScalarValue::Str{types::CowStr::borrowed("markBegin")}}}};
  if (std::holds_alternative<T::MarkEnd>(t.v))
    return {types::ValueRef::Scalar{{ScalarValue::Str{types::CowStr::borrowed("markEnd")}}}};
  ulno::base::invariant_failure("cant convert op into a value");
}

// GCC 12 at -O1 takes the moved-from scalar variant below for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::pair<value::Value, exid::ExId> Op::tagged_value(
    std::span<const ambrel::types::ActorId> actors) const {
  types::ValueRef v = value_ref();
  value::Value out =
      std::holds_alternative<types::ValueRef::Object>(v.v)
          ? value::Value::object(std::get<types::ValueRef::Object>(v.v).type)
          : value::Value::scalar(
                std::move(std::get<types::ValueRef::Scalar>(v.v).value).into_legacy());
  // The root id is exported without reading `actors`, so an empty table is fine here.
  if (id == OpId(0, 0)) return {std::move(out), exid::ExId::root()};
  ULNO_ASSERT(id.actor() < actors.size(), "index out of bounds: actor index past the table");
  return {std::move(out), exid::ExId(id.counter(), actors[id.actor()], id.actor())};
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::optional<op_set::mark_index::MarkIndexBuilder> Op::mark_index(
    ambrel::types::MarkNameCache& names) const {
  using op_set::mark_index::MarkIndexBuilder;
  if (action != Action::Mark) return std::nullopt;
  // An unnamed Mark is the end of a mark.
  if (!mark_name) return MarkIndexBuilder::end_of(id);
  return MarkIndexBuilder::start(
      id, ambrel::types::MarkData{names.get(mark_name->view()), value.to_owned()});
}

SuccInsert Op::add_succ(OpId succ, std::optional<std::int64_t> inc) const {
  const bool counter = std::holds_alternative<ScalarValue::Counter>(value.v);
  // succ_pos starts at this row's first successor entry among all entries. Example: first 10 and
  // two existing successors not sorting after `succ` give 12. An equal id goes after its twin.
  SuccInsert out{counter ? inc : std::nullopt, succ, pos, succ_cursors.len, succ_cursors.first};
  SuccIncCursors existing(succ_cursors);
  while (auto s = existing.next()) {
    if (s->id > succ) break;
    out.succ_pos += 1;
  }
  return out;
}

std::string Op::debug() const {
  std::string mark = "None";
  if (mark_name) mark = "Some(" + ulno::base::quote_debug(mark_name->view()) + ")";
  return "Op { pos: " + std::to_string(pos) + ", conflict: " + (conflict ? "true" : "false") +
         ", id: " + id.debug() + ", action: " + std::string(types::debug_name(action)) +
         ", obj: " + obj.debug() + ", key: " + key.debug() +
         ", insert: " + (insert ? "true" : "false") + ", value: " + value.debug() +
         ", expand: " + (expand ? "true" : "false") + ", mark_name: " + mark +
         ", succ_cursors: " + succ_cursors.debug() + " }";
}

}  // namespace ambrel::op_set2::op
