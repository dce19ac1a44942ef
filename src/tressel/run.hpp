// One decoded run of a column: `count` items that all hold `value`, or
// nulls when `value` is absent. A text value is a view into the bytes it
// was read from, so a run lives no longer than those bytes.
#pragma once

#include <cstdint>
#include <optional>

namespace tressel {

template <class T>
struct Run {
  std::uint64_t count = 0;
  std::optional<T> value;

  friend bool operator==(const Run&, const Run&) = default;
};

}  // namespace tressel
