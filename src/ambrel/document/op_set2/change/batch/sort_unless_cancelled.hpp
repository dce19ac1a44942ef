// Sorting a batch's ops in pieces, so that a cancel request is seen within a
// bounded amount of work: one std::sort of a million ops is a stretch of a
// tenth of a second or more that no cancel poll can break into.
//
// Input that is already sorted (typing in order gives it) is found in one
// pass and left as it is; up to kSortSlice elements (about 10 ms of work)
// go to one std::sort. Longer input is ordered through an array of its
// indexes: slices of kSortSlice indexes are sorted with std::sort, merged
// pairwise, bottom-up, with std::inplace_merge, and then each element is
// moved to its place, one cycle of the permutation after another. The
// cancel flag (platform/cancel.hpp) is polled after each slice and each
// merge, and every kCancelPollEvery moves. That costs about twice one
// std::sort (the moves go all over the array); it only runs on a batch of
// tens of thousands of ops that are not in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::batch {

inline constexpr std::size_t kSortSlice = std::size_t{1} << 16;

// Sorts `v` by the strict weak order `less`. Elements that compare equal
// end in an unspecified order, as with std::sort. Returns false once the
// cancel flag is seen raised; `v` then holds its elements in some order.
// Allocates one index per element when `v` is longer than one slice and
// not sorted already.
template <class T, class Less>
bool sort_unless_cancelled(std::span<T> v, Less less) {
  if (std::is_sorted(v.begin(), v.end(), less)) return true;
  const std::size_t n = v.size();
  if (n <= kSortSlice) {
    std::sort(v.begin(), v.end(), less);
    return true;
  }
  // order[k]: the index of the element that belongs at k.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto by_element = [&](std::size_t a, std::size_t b) { return less(v[a], v[b]); };
  const auto at = [&](std::size_t k) { return order.begin() + static_cast<std::ptrdiff_t>(k); };
  for (std::size_t lo = 0; lo < n; lo += kSortSlice) {
    std::sort(at(lo), at(std::min(lo + kSortSlice, n)), by_element);
    if (ulno::platform::cancel_requested()) return false;
  }
  for (std::size_t width = kSortSlice; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n && n - lo > width; lo += 2 * width) {
      std::inplace_merge(at(lo), at(lo + width), at(std::min(lo + 2 * width, n)), by_element);
      if (ulno::platform::cancel_requested()) return false;
    }
  }
  std::uint64_t moved = 0;
  for (std::size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    // One cycle: `held` leaves a hole at `start`, which each move passes
    // on to the place the element came from.
    T held = std::move(v[start]);
    std::size_t hole = start;
    for (;;) {
      const std::size_t from = order[hole];
      order[hole] = hole;
      if (from == start) break;
      v[hole] = std::move(v[from]);
      hole = from;
      if (ulno::platform::cancel_due(moved++)) {
        v[hole] = std::move(held);  // every element in some place again
        return false;
      }
    }
    v[hole] = std::move(held);
  }
  return true;
}

}  // namespace ambrel::op_set2::change::batch
