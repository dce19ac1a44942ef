// One decoded run of a column: `count` items that all hold `value`, or
// nulls when `value` is absent. A text value is a view into the bytes it
// was read from, so a run lives no longer than those bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tressel {

template <class T>
struct Run {
  std::uint64_t count = 0;
  std::optional<T> value;

  friend bool operator==(const Run&, const Run&) = default;
};

// Whether two values are equal. Two views of the same bytes are equal
// without reading them: the items of a run of one long text, read back as
// views of the one place it is stored, cost no byte comparison apiece.
template <class T>
bool same_value(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    if (a.data() == b.data() && a.size() == b.size()) return true;
  }
  return a == b;
}

// Whether two items are equal: both null, or both values and same_value.
template <class T>
bool same_item(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return same_value(*a, *b);
}

}  // namespace tressel
