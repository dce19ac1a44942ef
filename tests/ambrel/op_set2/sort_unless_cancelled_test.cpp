// Sorting a batch's ops in pieces: the result is std::sort's for every
// length around the slice and merge boundaries, and a raised cancel flag
// ends the sort with every element still present once.
#include "ambrel/document/op_set2/change/batch/sort_unless_cancelled.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::batch {
namespace sort_unless_cancelled_test {

std::vector<int> shuffled(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> v(n);
  for (int& x : v) x = static_cast<int>(rng() % 1000);  // many equal values
  return v;
}

TEST(SortUnlessCancelled, SortsAsStdSortAtEveryBoundary) {
  constexpr std::size_t s = kSortSlice;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, s, s + 1, 2 * s, 3 * s + 5, 5 * s}) {
    SCOPED_TRACE(n);
    std::vector<int> v = shuffled(n, static_cast<std::uint32_t>(n));
    std::vector<int> want = v;
    std::sort(want.begin(), want.end());
    ASSERT_TRUE(sort_unless_cancelled(std::span(v), std::less<int>{}));
    EXPECT_EQ(v, want);
    // Sorted input stays as it is; so does input sorted the other way round
    // once sorted.
    ASSERT_TRUE(sort_unless_cancelled(std::span(v), std::less<int>{}));
    EXPECT_EQ(v, want);
    std::ranges::reverse(v);
    ASSERT_TRUE(sort_unless_cancelled(std::span(v), std::less<int>{}));
    EXPECT_EQ(v, want);
  }
}

// An int that raises the cancel flag at its 100th move assignment: the
// elements move only once they are being put in their places.
struct RaisesFlag {
  int value = 0;
  static inline int moves = 0;
  RaisesFlag() = default;
  explicit RaisesFlag(int v) : value(v) {}
  RaisesFlag(const RaisesFlag&) = default;
  RaisesFlag(RaisesFlag&&) = default;
  RaisesFlag& operator=(const RaisesFlag&) = default;
  RaisesFlag& operator=(RaisesFlag&& o) noexcept {
    value = o.value;
    if (++moves == 100) ulno::platform::request_cancel();
    return *this;
  }
  friend bool operator<(const RaisesFlag& a, const RaisesFlag& b) { return a.value < b.value; }
};

TEST(SortUnlessCancelled, CancelLeavesEveryElementOnce) {
  const auto values_of = [](const std::vector<RaisesFlag>& v) {
    std::vector<int> out;
    for (const RaisesFlag& x : v) out.push_back(x.value);
    std::ranges::sort(out);
    return out;
  };
  // Raised before the sort, then while the elements are put in place.
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before);
    std::vector<RaisesFlag> v;
    for (const int x : shuffled(5 * kSortSlice, 7)) v.emplace_back(x);
    const std::vector<int> want = values_of(v);
    RaisesFlag::moves = 0;
    if (before) ulno::platform::request_cancel();
    const bool sorted = sort_unless_cancelled(std::span(v), std::less<RaisesFlag>{});
    const bool raised = ulno::platform::cancel_requested();
    ulno::platform::withdraw_cancel_request();
    EXPECT_TRUE(raised);
    EXPECT_FALSE(sorted);
    EXPECT_EQ(values_of(v), want);
  }
}

}  // namespace sort_unless_cancelled_test
}  // namespace ambrel::op_set2::change::batch
