// Weights of column values. An `Agg` is the 32-bit weight of one value, 0
// meaning "no weight"; an `Acc` is the 64-bit sum of count times weight over a
// range of items. Column readers seek by `Acc` (for a value-metadata column,
// the `Acc` before an item is the byte offset of its value in the raw column).
// Debug forms: Agg(Some(5)), Agg(None) for 0, Acc(12).
#pragma once

#include <cstdint>
#include <string>

namespace tressel::aggregate {

using Agg = std::uint32_t;
using Acc = std::uint64_t;

// Folds weight w into a running least non-zero weight: 0 never wins.
constexpr Agg fold_min(Agg current, Agg w) noexcept {
  if (w == 0) return current;
  if (current == 0) return w;
  return w < current ? w : current;
}

constexpr Agg fold_max(Agg current, Agg w) noexcept {
  return w > current ? w : current;
}

inline std::string debug_agg(Agg w) {
  return w == 0 ? std::string("Agg(None)") : "Agg(Some(" + std::to_string(w) + "))";
}
inline std::string debug_acc(Acc a) {
  return "Acc(" + std::to_string(a) + ")";
}

}  // namespace tressel::aggregate
