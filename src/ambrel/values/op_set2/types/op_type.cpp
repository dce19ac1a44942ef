// Operation types of stored rows and their debug forms.
#include "ambrel/values/op_set2/types/op_type.hpp"

#include "base/invariant.hpp"
#include "base/quote.hpp"

namespace ambrel::op_set2::types {

// Both parts are moved out, so the source mark is left moved-from, and the returned mark owns its
// name text and value payload.
MarkData MarkData::into_owned() && {
  return MarkData{std::move(name).into_owned(), std::move(value).into_owned()};
}

std::string MarkData::debug() const {
  return "MarkData { name: " + ulno::base::quote_debug(name.view()) + ", value: " + value.debug() +
         " }";
}

std::string ValueRef::debug() const {
  // An Object shows only its type's debug name, and a Scalar defers to the scalar's own debug
  // form.
  if (const auto* o = std::get_if<Object>(&v))
    return "Object(" + std::string(ambrel::types::debug_name(o->type)) + ")";
  return "Scalar(" + std::get<Scalar>(v).value.debug() + ")";
}

OpType OpType::from_action_and_value(Action action, const ScalarValue& value,
                                     const std::optional<CowStr>& mark_name, bool expand) {
  switch (action) {
    case Action::MakeMap:
      return {Make{ObjType::Map}};
    case Action::MakeTable:
      return {Make{ObjType::Table}};
    case Action::MakeList:
      return {Make{ObjType::List}};
    case Action::MakeText:
      return {Make{ObjType::Text}};
    case Action::Set:
      return {Put{value}};
    case Action::Delete:
      return {Delete{}};
    case Action::Increment:
      // The increment amount comes from the row's value: an Int is used as is, and a Uint is cast
      // to int64, so Uint 5 gives Increment{5}.
      if (const auto* i = std::get_if<ScalarValue::Int>(&value.v)) return {Increment{i->v}};
      if (const auto* u = std::get_if<ScalarValue::Uint>(&value.v))
        return {Increment{static_cast<std::int64_t>(u->v)}};
      // Rows are validated before this is reached, so a non-numeric increment value here means a
      // broken invariant, not bad input.
      ulno::base::invariant_failure(
          "internal error: entered unreachable code: validate_action_and_value returned "
          "NonNumericInc");
    case Action::Mark:
      // Mark leaves the switch so both mark forms share the tail below.
      break;
  }
  // A present mark name gives MarkBegin with that name and the row's value; no name gives MarkEnd.
  // Both carry the expand flag.
  if (mark_name) return {MarkBegin{expand, MarkData{*mark_name, value}}};
  return {MarkEnd{expand}};
}

}  // namespace ambrel::op_set2::types
