// Actions and their codes, payload forms, debug forms, and the conversions
// into the operation set's value types.
#include "ambrel/values/op_set2/types.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "ambrel/values/scalar_forms.hpp"
#include "base/quote.hpp"

namespace ambrel::op_set2::types {
namespace {

// Indexed by declaration order.
constexpr std::array<std::uint8_t, 8> kCodeOf = {0, 2, 4, 1, 3, 5, 6, 7};
// Indexed by column code.
constexpr std::array<Action, 8> kActionOf = {
    Action::MakeMap,  Action::Set,       Action::MakeList,  Action::Delete,
    Action::MakeText, Action::Increment, Action::MakeTable, Action::Mark,
};

}  // namespace

// Indexes kCodeOf by the enum's declaration position. Delete is declared fifth (index 4), so
// kCodeOf[4] gives its column code 3.
std::uint8_t action_code(Action a) noexcept {
  return kCodeOf[static_cast<std::size_t>(a)];
}

std::optional<Action> action_from_code(std::uint64_t code) noexcept {
  // Comparing the full 64-bit code against the table size rejects every code from 8 up without
  // narrowing it first.
  if (code >= kActionOf.size()) return std::nullopt;
  return kActionOf[code];
}

// Only the four make actions create objects. Set, Delete, Increment and Mark return nothing, which
// hydrate_value relies on to tell a make op from a Set.
std::optional<ObjType> made_type(Action a) noexcept {
  switch (a) {
    case Action::MakeMap:
      return ObjType::Map;
    case Action::MakeList:
      return ObjType::List;
    case Action::MakeText:
      return ObjType::Text;
    case Action::MakeTable:
      return ObjType::Table;
    default:
      return std::nullopt;
  }
}

std::string_view debug_name(Action a) noexcept {
  // These names follow declaration order, not column-code order, so they are indexed by the enum
  // value directly.
  static constexpr std::array<std::string_view, 8> kNames = {
      "MakeMap", "MakeList", "MakeText", "Set", "Delete", "Increment", "MakeTable", "Mark"};
  return kNames[static_cast<std::size_t>(a)];
}

std::string ActorIdx::debug() const {
  return "ActorIdx(" + std::to_string(v) + ")";
}

// Alternative 0 is a borrowed span, valid only while the column bytes live. Otherwise the owned
// vector is viewed as a span.
std::span<const std::uint8_t> CowBytes::view() const noexcept {
  if (const auto* b = std::get_if<0>(&v_)) return *b;
  return std::get<1>(v_);
}

// An owned value is moved as it is. A borrowed one has its bytes copied into a new vector, so the
// result no longer depends on the column data.
CowBytes CowBytes::into_owned() && {
  if (is_owned()) return std::move(*this);
  const auto b = std::get<0>(v_);
  return owned(std::vector<std::uint8_t>(b.begin(), b.end()));
}

// The owned buffer is moved out without copying. Borrowed bytes are copied into a fresh vector.
std::vector<std::uint8_t> CowBytes::take() && {
  if (auto* own = std::get_if<1>(&v_)) return std::move(*own);
  const auto b = std::get<0>(v_);
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

bool operator==(const CowBytes& a, const CowBytes& b) noexcept {
  const auto x = a.view();
  const auto y = b.view();
  // Equality compares contents only, so borrowed bytes [1, 2] equal owned bytes [1, 2].
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

CowStr CowStr::into_owned() && {
  // A borrowed view is copied into a std::string. An owned string is moved.
  if (is_owned()) return std::move(*this);
  return owned(std::string(std::get<0>(v_)));
}

std::string KeyRef::debug() const {
  // A map key is shown quoted. A sequence key shows its element id's debug form.
  if (const auto* m = std::get_if<Map>(&v))
    return "Map(" + ulno::base::quote_debug(m->key.view()) + ")";
  return "Seq(" + std::get<Seq>(v).elem.debug() + ")";
}

bool operator==(const KeyRef& a, const KeyRef& b) noexcept {
  // Keys of different alternatives are never equal. Checking the index first means each std::get
  // below reads the alternative it holds.
  if (a.v.index() != b.v.index()) return false;
  if (const auto* m = std::get_if<KeyRef::Map>(&a.v))
    return m->key == std::get<KeyRef::Map>(b.v).key;
  return std::get<KeyRef::Seq>(a.v).elem == std::get<KeyRef::Seq>(b.v).elem;
}

std::string ScalarValue::debug() const {
  return scalar_forms::debug(*this);
}

bool operator==(const ScalarValue& a, const ScalarValue& b) noexcept {
  return scalar_forms::equal(a, b);
}

// Consumes the owned scalar. Byte buffers are moved into owned CowBytes, and text is built into an
// owned CowStr.
ScalarValue into_ref(value::ScalarValue&& v) {
  using In = value::ScalarValue;
  return std::visit(
      [](auto&& x) -> ScalarValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, In::Bytes>) {
          return {ScalarValue::Bytes{CowBytes::owned(std::move(x.v))}};
        } else if constexpr (std::is_same_v<T, In::Str>) {
          return {ScalarValue::Str{CowStr::owned(std::string(x.v))}};
        } else if constexpr (std::is_same_v<T, In::Int>) {
          return {ScalarValue::Int{x.v}};
        } else if constexpr (std::is_same_v<T, In::Uint>) {
          return {ScalarValue::Uint{x.v}};
        } else if constexpr (std::is_same_v<T, In::F64>) {
          return {ScalarValue::F64{x.v}};
        } else if constexpr (std::is_same_v<T, value::Counter>) {
          // Only the counter's current value survives, and its start is dropped. A counter started
          // at 3 and now at 7 becomes Counter 7.
          return {ScalarValue::Counter{x.current}};
        } else if constexpr (std::is_same_v<T, In::Timestamp>) {
          return {ScalarValue::Timestamp{x.v}};
        } else if constexpr (std::is_same_v<T, In::Boolean>) {
          return {ScalarValue::Boolean{x.v}};
        } else if constexpr (std::is_same_v<T, In::Unknown>) {
          return {ScalarValue::Unknown{x.type_code, CowBytes::owned(std::move(x.bytes))}};
        } else {
          // Any alternative not matched above becomes Null.
          return {ScalarValue::Null{}};
        }
      },
      std::move(v.v));
}

// Splits an operation type into action, value, expand flag and mark name. Make and Delete carry a
// Null value, Increment carries its amount as an Int, Put converts its scalar through into_ref,
// and MarkBegin keeps its value, expand flag and name.
Decomposed decompose(ambrel::types::OpType&& op) {
  using Op = ambrel::types::OpType;
  return std::visit(
      [](auto&& x) -> Decomposed {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Op::Make>) {
          switch (x.type) {
            case ObjType::Map:
              return {Action::MakeMap, {}, false, std::nullopt};
            case ObjType::Table:
              return {Action::MakeTable, {}, false, std::nullopt};
            case ObjType::List:
              return {Action::MakeList, {}, false, std::nullopt};
            case ObjType::Text:
              // Text leaves the switch and returns MakeText below.
              break;
          }
          return {Action::MakeText, {}, false, std::nullopt};
        } else if constexpr (std::is_same_v<T, Op::Delete>) {
          return {Action::Delete, {}, false, std::nullopt};
        } else if constexpr (std::is_same_v<T, Op::Increment>) {
          return {Action::Increment, {ScalarValue::Int{x.by}}, false, std::nullopt};
        } else if constexpr (std::is_same_v<T, Op::Put>) {
          return {Action::Set, into_ref(std::move(x.value)), false, std::nullopt};
        } else if constexpr (std::is_same_v<T, Op::MarkBegin>) {
          return {Action::Mark, into_ref(std::move(x.data.value)), x.expand,
                  std::string(x.data.name)};
        } else {
          // The last alternative becomes a Mark with a Null value and no name, keeping only its
          // expand flag. A Mark without a name is what the mark index treats as an End.
          return {Action::Mark, {}, x.expand, std::nullopt};
        }
      },
      std::move(op.v));
}

}  // namespace ambrel::op_set2::types

namespace tressel::pack {

using ambrel::op_set2::types::Action;
using ambrel::op_set2::types::ActorIdx;

std::expected<Unpacked<Action>, PackError> Pack<Action>::unpack(Bytes in) {
  // A bad LEB128 number is reported as a number error before the code is checked at all.
  auto r = read_uleb(in);
  if (!r) return std::unexpected(PackError::invalid_number(r.error()));
  const auto a = ambrel::op_set2::types::action_from_code(r->value);
  if (!a) {
    // A well-formed number that names no action is rejected with the integer in the text, for
    // example code 9.
    return std::unexpected(PackError::invalid_value(
        "valid action (integer between 0 and 7), unexpected integer: " + std::to_string(r->value)));
  }
  // The consumed length comes from the LEB128 read, so the caller advances by exactly the bytes
  // used.
  return Unpacked<Action>{r->len, *a};
}

std::expected<Unpacked<ActorIdx>, PackError> Pack<ActorIdx>::unpack(Bytes in) {
  auto r = read_uleb(in);
  if (!r) return std::unexpected(PackError::invalid_number(r.error()));
  // Indexes above 2^32 - 1 are rejected rather than truncated; otherwise 4294967296 would wrap to
  // actor 0.
  if (r->value > 0xffffffffu) {
    return std::unexpected(PackError::invalid_value(
        "valid actor index (integer up to 4294967295), unexpected integer: " +
        std::to_string(r->value)));
  }
  // After the check above, the cast to 32 bits keeps every bit of the value.
  return Unpacked<ActorIdx>{r->len, ActorIdx{static_cast<std::uint32_t>(r->value)}};
}

}  // namespace tressel::pack
