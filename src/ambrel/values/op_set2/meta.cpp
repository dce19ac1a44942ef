// Value metadata of the operation set's scalars.
#include "ambrel/values/op_set2/meta.hpp"

#include <type_traits>

#include "base/bytes.hpp"

namespace ambrel::op_set2::meta {

ValueMeta ValueMeta::from(const types::ScalarValue& v) noexcept {
  using S = types::ScalarValue;
  // Shifting the length left by 4 frees the low four bits for the code. For example, Int -1 takes
  // one signed LEB128 byte, so its word is 1 << 4 | 4 = 0x14.
  const auto make = [](std::uint64_t len, std::uint8_t code) { return ValueMeta(len << 4 | code); };
  return std::visit(
      [&make](const auto& x) -> ValueMeta {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, S::Null>) {
          return make(0, 0);
        } else if constexpr (std::is_same_v<T, S::Boolean>) {
          // A boolean stores no bytes: its value lives only in the code, 1 for false and 2 for
          // true.
          return make(0, x.v ? 2 : 1);
        } else if constexpr (std::is_same_v<T, S::Uint>) {
          // Uint 5 takes a single LEB128 byte, so its word is 1 << 4 | 3 = 0x13.
          return make(ulno::base::uleb128_size(x.v), 3);
        } else if constexpr (std::is_same_v<T, S::Int>) {
          return make(ulno::base::sleb128_size(x.v), 4);
        } else if constexpr (std::is_same_v<T, S::F64>) {
          return make(8, 5);
        } else if constexpr (std::is_same_v<T, S::Str>) {
          return make(x.v.view().size(), 6);
        } else if constexpr (std::is_same_v<T, S::Bytes>) {
          return make(x.v.view().size(), 7);
        } else if constexpr (std::is_same_v<T, S::Counter>) {
          return make(ulno::base::sleb128_size(x.v), 8);
        } else if constexpr (std::is_same_v<T, S::Timestamp>) {
          return make(ulno::base::sleb128_size(x.v), 9);
        } else {
          // Only Unknown is left here. Masking its stored code to four bits keeps it from spilling
          // into the length bits.
          return make(x.bytes.view().size(), x.type_code & 0x0f);
        }
      },
      v.v);
}

std::string ValueMeta::debug() const {
  // Prints the whole word in decimal, not length and code apart. A one-byte uint prints as
  // ValueMeta(19), since 1 << 4 | 3 = 19.
  return "ValueMeta(" + std::to_string(word_) + ")";
}

}  // namespace ambrel::op_set2::meta
