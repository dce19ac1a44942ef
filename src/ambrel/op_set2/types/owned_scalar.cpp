/*
 * Turns the operation set's column-backed scalar into the document's owned value::ScalarValue with
 * one std::visit, whose visitor picks the target alternative at compile time from the source
 * alternative's type. Byte and string payloads are copied into a fresh vector or std::string, so
 * the result holds no reference to the column bytes the source borrows from.
 */
#include "ambrel/op_set2/types/owned_scalar.hpp"

#include <string>
#include <type_traits>
#include <vector>

namespace ambrel::op_set2::types {

value::ScalarValue owned_copy(const ScalarValue& v) {
  using O = value::ScalarValue;
  return std::visit(
      [](const auto& x) -> O {
        using T = std::decay_t<decltype(x)>;
        // Copies the viewed range into a new vector; Bytes and Unknown both use this helper.
        const auto bytes = [](const CowBytes& b) {
          return std::vector<std::uint8_t>(b.view().begin(), b.view().end());
        };
        if constexpr (std::is_same_v<T, ScalarValue::Bytes>) {
          return O{O::Bytes{bytes(x.v)}};
        } else if constexpr (std::is_same_v<T, ScalarValue::Str>) {
          return O{O::Str{std::string(x.v.view())}};
        } else if constexpr (std::is_same_v<T, ScalarValue::Int>) {
          return O{O::Int{x.v}};
        } else if constexpr (std::is_same_v<T, ScalarValue::Uint>) {
          return O{O::Uint{x.v}};
        } else if constexpr (std::is_same_v<T, ScalarValue::F64>) {
          return O{O::F64{x.v}};
        } else if constexpr (std::is_same_v<T, ScalarValue::Counter>) {
          return O{value::Counter{x.v, x.v}};
        } else if constexpr (std::is_same_v<T, ScalarValue::Timestamp>) {
          return O{O::Timestamp{x.v}};
        } else if constexpr (std::is_same_v<T, ScalarValue::Boolean>) {
          return O{O::Boolean{x.v}};
        } else if constexpr (std::is_same_v<T, ScalarValue::Unknown>) {
          return O{O::Unknown{x.type_code, bytes(x.bytes)}};
        } else {
          // Any source alternative not matched by the branches above becomes Null.
          return O{O::Null{}};
        }
      },
      v.v);
}

}  // namespace ambrel::op_set2::types
