// SmallVec: the same elements in the same order whether they sit inline or
// have moved to the heap, through copies and moves in both states.
#include "base/small_vec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulno::base {
namespace base_small_vec_test {

// Strings long enough to own heap memory, so a lost or doubled element shows
// under the sanitizers.
using Vec = SmallVec<std::string, 2>;

std::string item(int i) {
  return "element number " + std::to_string(i) + " of a list that spills";
}

Vec filled(int n) {
  Vec v;
  for (int i = 0; i < n; ++i) v.push_back(item(i));
  return v;
}

std::vector<std::string> contents(const Vec& v) {
  return {v.begin(), v.end()};
}

TEST(SmallVec, KeepsOrderInlineAndAfterSpilling) {
  for (const int n : {0, 1, 2, 3, 9}) {
    std::vector<std::string> want;
    for (int i = 0; i < n; ++i) want.push_back(item(i));
    const Vec v = filled(n);
    EXPECT_EQ(v.spilled(), n > 2) << n;
    EXPECT_EQ(contents(v), want) << n;
    EXPECT_EQ(v.empty(), n == 0) << n;
    if (n > 0) {
      EXPECT_EQ(v.back(), want.back()) << n;
    }
  }
}

TEST(SmallVec, CopiesAndMovesInBothStates) {
  for (const int n : {1, 2, 5}) {
    const Vec source = filled(n);
    Vec copy = source;
    EXPECT_EQ(copy, source) << n;
    Vec moved = std::move(copy);
    EXPECT_EQ(moved, source) << n;
    EXPECT_TRUE(copy.empty()) << n;  // NOLINT: a moved-from SmallVec is empty
    Vec assigned = filled(4);
    assigned = moved;
    EXPECT_EQ(assigned, source) << n;
    assigned = filled(1);
    assigned = std::move(moved);
    EXPECT_EQ(assigned, source) << n;
    assigned.push_back("one more");
    EXPECT_EQ(assigned.size(), static_cast<std::size_t>(n) + 1) << n;
    EXPECT_EQ(assigned.back(), "one more") << n;
  }
}

TEST(SmallVec, InsertsAndErasesInBothStates) {
  for (const int n : {0, 1, 2, 4}) {
    for (int at = 0; at <= n; ++at) {
      Vec v = filled(n);
      std::vector<std::string> want = contents(v);
      v.insert(static_cast<std::size_t>(at), "new");
      want.insert(want.begin() + at, "new");
      EXPECT_EQ(contents(v), want) << n << " " << at;
      EXPECT_EQ(v.spilled(), n + 1 > 2) << n;
      v.erase(static_cast<std::size_t>(at));
      want.erase(want.begin() + at);
      EXPECT_EQ(contents(v), want) << n << " " << at;
      while (!v.empty()) {
        v.pop_back();
        want.pop_back();
        EXPECT_EQ(contents(v), want) << n;
      }
    }
  }
}

}  // namespace base_small_vec_test
}  // namespace ulno::base
