// The columns of a small change encoded in one pass over their runs: the
// same bytes as the column encoders' states (tressel/rle_state.hpp,
// tressel/delta.hpp, tressel/boolean.hpp) fed the items one by one, without
// their per-item state changes. A change of a few ops writes a dozen such
// columns of a few items each, so the per-item cost is most of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <type_traits>
#include <vector>

#include "base/bytes.hpp"
#include "base/checked.hpp"
#include "tressel/cursor.hpp"
#include "tressel/delta.hpp"
#include "tressel/pack.hpp"

namespace ambrel::op_set2::change::collector::small_columns {

// The columns of a small change: at most this many items are encoded from
// an array on the stack in one pass over their runs, with the bytes the
// column encoders' states write item by item (tressel/rle_state.hpp); more
// go through the encoders.
inline constexpr std::size_t kSmall = 32;

// The items of a column: each value, and whether it is one (else a null).
// Kept apart, not as optionals, so that filling them stores each in one go.
template <class T>
struct Cells {
  static_assert(std::is_trivially_destructible_v<T>);
  // Only the cells the items fill are made: zeroing them all would cost
  // as much as the encoding.
  union {
    T values[kSmall];
  };
  bool has[kSmall];

  Cells() {}
  bool same(std::size_t i, std::size_t j) const noexcept {
    return has[i] == has[j] && (!has[i] || values[i] == values[j]);
  }
};

// The run-length runs of cells [0, n): equal neighbours one repeat run (its
// count, then the value), neighbouring nulls one null run (00, then the
// count), values equal to neither neighbour one literal run (minus their
// count, then each value). Whether any value is not null.
template <class T>
bool put_runs(std::vector<std::uint8_t>& out, const Cells<T>& c, std::size_t n) {
  using P = tressel::pack::Pack<T>;
  bool any = false;
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i + 1;
    while (j < n && c.same(j, i)) ++j;
    if (!c.has[i]) {
      out.push_back(0);
      ulno::base::append_uleb128(out, j - i);
      i = j;
      continue;
    }
    any = true;
    if (j - i >= 2) {
      ulno::base::append_sleb128(out, static_cast<std::int64_t>(j - i));
      P::pack(c.values[i], out);
      i = j;
      continue;
    }
    // The literal run goes on while a value is neither null nor equal to
    // the one after it (which then opens a repeat run).
    std::size_t k = j;
    while (k < n && c.has[k] && !(k + 1 < n && c.same(k + 1, k))) ++k;
    ulno::base::append_sleb128(out, -static_cast<std::int64_t>(k - i));
    for (std::size_t m = i; m < k; ++m) P::pack(c.values[m], out);
    i = k;
  }
  return any;
}

// C::encode_unless_empty(out, the items' values), by put_runs when the items
// are few: value_of(item, v) says whether the item has a value, and sets
// it into v (a value returned as an optional would make the stores of its
// two halves stall the load of it whole). A delta column's runs are those of the differences
// between neighbouring values (a null passes over, the first value is its
// difference from 0).
template <class C, class Items, class F>
inline tressel::cursor::ByteRange encode_small(std::vector<std::uint8_t>& out, const Items& items,
                                               F value_of) {
  using T = typename C::Value;
  const std::size_t n = std::ranges::size(items);
  if (n > kSmall) {
    return C::encode_unless_empty(out, items | std::views::transform([&](const auto& item) {
                                         T v{};
                                         return value_of(item, v) ? std::optional<T>(v)
                                                                  : std::nullopt;
                                       }));
  }
  Cells<T> c;
  std::size_t at = 0;
  for (const auto& item : items) {
    std::construct_at(c.values + at);
    c.has[at] = value_of(item, c.values[at]);
    ++at;
  }
  if constexpr (std::is_same_v<C, tressel::delta::DeltaCursor>) {
    std::int64_t abs = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!c.has[i]) continue;
      const std::int64_t x = c.values[i];
      c.values[i] = ulno::base::wrapping_sub(x, abs);
      abs = x;
    }
  }
  const std::size_t start = out.size();
  if (!put_runs(out, c, n)) out.resize(start);
  return {start, out.size()};
}

// A boolean column: the counts of its runs, alternating from false (a
// first run of true after a count of 0). Unless `always`, nothing when no
// item is true; with it, no items give the count 00.
template <class Items, class F>
inline tressel::cursor::ByteRange encode_flags(std::vector<std::uint8_t>& out, const Items& items,
                                               F value_of, bool always) {
  const std::size_t start = out.size();
  bool value = false;
  std::uint64_t count = 0;
  bool any = false;
  for (const auto& item : items) {
    const bool b = value_of(item);
    if (b != value) {
      ulno::base::append_uleb128(out, count);
      value = b;
      count = 0;
      any = true;
    }
    ++count;
  }
  if (!any && !always) {
    out.resize(start);
    return {start, start};
  }
  ulno::base::append_uleb128(out, count);
  return {start, out.size()};
}

}  // namespace ambrel::op_set2::change::collector::small_columns
