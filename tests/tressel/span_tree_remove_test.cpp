// Span tree edits: removal with its borrows and merges, replacement, range
// splice, and the in-place weight subtraction, against a vector model with
// the tree's own audit after every edit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tressel/slab/slab.hpp"
#include "tressel/slab/tree.hpp"

namespace tressel::slab::tree {
namespace tressel_span_tree_remove_test {

using Tree = SpanTree<Slab, SlabWeight>;

// A slab without bytes that carries its id in `abs`.
Slab item(std::int64_t id, std::uint64_t len = 1, std::uint64_t acc = 0, Agg min = 0, Agg max = 0) {
  Slab s = Slab::make({}, len, acc, id);
  s.set_min_max(min, max);
  return s;
}

Tree appended(std::int64_t n) {
  Tree t;
  for (std::int64_t i = 0; i < n; ++i) t.insert(static_cast<std::size_t>(i), item(i));
  return t;
}

std::vector<std::int64_t> ids(const Tree& t) {
  std::vector<std::int64_t> out;
  for (std::size_t k = 0; k < t.len(); ++k) out.push_back(t.get(k)->abs());
  return out;
}

std::vector<std::int64_t> iota(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(SpanTreeRemove, TheLastElementLeavesTheTreeEmpty) {
  Tree t = appended(1);
  EXPECT_EQ(t.remove(0).abs(), 0);
  EXPECT_TRUE(t.is_empty());
  EXPECT_FALSE(t.root_node().has_value());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(t.remove(0), testing::ExitedWithCode(101), "remove from empty tree");
  EXPECT_EXIT(appended(3).remove(3), testing::ExitedWithCode(101),
              "index not found to remove 3 3 3 3");
}

TEST(SpanTreeRemove, MergingTheRootsTwoChildrenLowersTheTree) {
  // 32 appends: root [15], children 0-14 and 16-31. Taking 31 away leaves
  // two children of 15, so the next removal merges them with the root's
  // element into one node of 31, which becomes the root.
  Tree t = appended(32);
  t.remove(31);
  ASSERT_EQ(t.root_node()->elements.size(), 1u);
  ASSERT_EQ(t.root_node()->children[1].elements.size(), 15u);
  EXPECT_EQ(t.remove(3).abs(), 3);
  ASSERT_TRUE(t.root_node()->is_leaf());
  EXPECT_EQ(t.root_node()->elements.size(), 30u);
  std::vector<std::int64_t> want = iota(0, 31);
  want.erase(want.begin() + 3);
  EXPECT_EQ(ids(t), want);
  EXPECT_EQ(t.audit(), "");
}

TEST(SpanTreeRemove, ASeparatorIsReplacedByItsSuccessorWhenTheRightChildCanSpareOne) {
  Tree t = appended(32);
  EXPECT_EQ(t.remove(15).abs(), 15);
  EXPECT_EQ(t.root_node()->elements[0].abs(), 16);
  EXPECT_EQ(t.root_node()->children[0].elements.size(), 15u);
  EXPECT_EQ(t.root_node()->children[1].elements.size(), 15u);
  EXPECT_EQ(t.audit(), "");
}

TEST(SpanTreeRemove, ChildrenBorrowFromTheirSiblings) {
  // Root [15 31], children 0-14 (15), 16-30 (15), 32-47 (16 elements).
  Tree t = appended(48);
  ASSERT_EQ(t.root_node()->elements.size(), 2u);
  // Removing from the middle child: the left sibling cannot spare one, the
  // right one can, so 31 comes down and 32 goes up.
  t.remove(20);
  EXPECT_EQ(t.root_node()->elements[1].abs(), 32);
  EXPECT_EQ(t.root_node()->children[1].elements.back().abs(), 31);
  EXPECT_EQ(t.audit(), "");
  // Now the right child holds 15 and the middle 15: removing from the right
  // child merges it with the middle one.
  t.remove(40);
  EXPECT_EQ(t.root_node()->elements.size(), 1u);
  EXPECT_EQ(t.audit(), "");
}

TEST(SpanTreeWeight, SubtractsInPlaceOnlyWhenNoBoundCanMove) {
  struct Case {
    SlabWeight node;
    SlabWeight removed;
    bool in_place;
    SlabWeight after;  // when in place
  };
  const Case cases[] = {
      {{10, 50, 2, 9}, {3, 12, 4, 4}, true, {7, 38, 2, 9}},
      {{10, 50, 2, 9}, {3, 0, 0, 0}, true, {7, 50, 2, 9}},
      {{10, 50, 2, 9}, {3, 20, 4, 9}, false, {}},          // holds the max
      {{10, 50, 2, 9}, {3, 20, 2, 5}, false, {}},          // holds the min
      {{10, 5, 2, 9}, {3, 20, 4, 4}, true, {7, 0, 2, 9}},  // acc floors at 0
      {{10, 50, 0, 9}, {3, 20, 4, 4}, false, {}},          // node without a min
  };
  for (const Case& c : cases) {
    SlabWeight w = c.node;
    EXPECT_EQ(w.try_subtract(c.removed), c.in_place);
    if (c.in_place) {
      EXPECT_EQ(w, c.after);
    } else {
      EXPECT_EQ(w, c.node);
    }
  }
}

TEST(SpanTreeSplice, OverwritesThenRemovesOrInserts) {
  struct Case {
    std::size_t start;
    std::size_t end;
    std::vector<std::int64_t> values;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {2, 3, {100, 101, 102}, {0, 1, 100, 101, 102, 3, 4}},
      {2, 3, {}, {0, 1, 3, 4}},
      {2, 4, {100}, {0, 1, 100, 4}},
      {3, 9, {100}, {0, 1, 2, 100}},  // end past the length
      {5, 5, {100}, {0, 1, 2, 3, 4, 100}},
  };
  for (const Case& c : cases) {
    Tree t = appended(5);
    std::vector<Slab> values;
    for (std::int64_t id : c.values) values.push_back(item(id));
    t.splice(c.start, c.end, std::move(values));
    EXPECT_EQ(ids(t), c.want);
    EXPECT_EQ(t.audit(), "");
  }
}

// Many new elements at once (kBulkInsert and more) have the weights above
// them recounted once, after the last: every cached weight still matches a
// recount, wherever the splice lands, whatever it replaces first and however
// the inserts split nodes on the way.
TEST(SpanTreeSplice, ManyNewElementsKeepEveryCachedWeight) {
  // Weights that tell elements apart: a stale one fails the audit.
  const auto weighed = [](std::int64_t id) {
    const auto lo = static_cast<Agg>(1 + id % 50);
    return item(id, 1 + static_cast<std::uint64_t>(id % 7), static_cast<std::uint64_t>(id % 13), lo,
                lo + static_cast<Agg>(id % 20));
  };
  struct Case {
    std::int64_t len;
    std::size_t start, end;
    std::int64_t added;
  };
  const Case cases[] = {
      {0, 0, 0, 16},
      {5, 2, 3, 16},
      {5, 5, 5, 40},
      {40, 0, 0, 100},
      {40, 20, 21, 500},
      {3000, 1500, 1501, 31},
      {3000, 3000, 3000, 2000},
      {3000, 7, 9, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.len << " elements, [" << c.start << ", " << c.end
                                      << ") spliced with " << c.added);
    Tree t;
    std::vector<std::int64_t> want = iota(0, c.len);
    for (const std::int64_t id : want) t.insert(t.len(), weighed(id));
    std::vector<Slab> values;
    std::vector<std::int64_t> added = iota(100'000, 100'000 + c.added);
    for (const std::int64_t id : added) values.push_back(weighed(id));
    t.splice(c.start, c.end, std::move(values));
    want.erase(want.begin() + static_cast<std::ptrdiff_t>(c.start),
               want.begin() + static_cast<std::ptrdiff_t>(c.end));
    want.insert(want.begin() + static_cast<std::ptrdiff_t>(c.start), added.begin(), added.end());
    EXPECT_EQ(ids(t), want);
    EXPECT_EQ(t.audit(), "");
  }
}

TEST(SpanTreeRemoveModel, RandomEditsMatchAVector) {
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    std::mt19937_64 rng(seed);
    const std::int64_t start = seed < 2 ? 40 : 3000;
    Tree t;
    std::vector<Slab> model;
    std::int64_t next_id = 0;
    const auto make = [&] {
      const Agg lo = static_cast<Agg>(rng() % 4 == 0 ? 0 : 1 + rng() % 50);
      const Agg hi = lo == 0 ? 0 : lo + static_cast<Agg>(rng() % 50);
      return item(next_id++, 1 + rng() % 9, rng() % 1000, lo, hi);
    };
    for (std::int64_t i = 0; i < start; ++i) {
      model.push_back(make());
      t.insert(t.len(), model.back());
    }
    for (int step = 0; step < 3000 && !model.empty(); ++step) {
      const std::size_t at = rng() % model.size();
      switch (rng() % 4) {
        case 0: {
          const Slab gone = t.remove(at);
          ASSERT_EQ(gone.abs(), model[at].abs());
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        }
        case 1: {
          Slab s = make();
          const std::int64_t old_id = model[at].abs();
          model[at] = s;
          ASSERT_EQ(t.replace(at, std::move(s)).abs(), old_id);
          break;
        }
        default: {
          const std::size_t end = at + rng() % 4;
          std::vector<Slab> values;
          for (std::uint64_t n = rng() % 4; n > 0; --n) values.push_back(make());
          const std::size_t stop = std::min(end, model.size());
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at),
                      model.begin() + static_cast<std::ptrdiff_t>(stop));
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), values.begin(),
                       values.end());
          t.splice(at, end, std::move(values));
        }
      }
      if (model.size() < 2000 || step % 97 == 0) {
        ASSERT_EQ(t.audit(), "") << "seed " << seed << " step " << step;
      }
      ASSERT_EQ(t.len(), model.size());
    }
    ASSERT_EQ(t.audit(), "");
    std::vector<std::int64_t> want;
    for (const Slab& s : model) want.push_back(s.abs());
    ASSERT_EQ(ids(t), want);
    if (t.is_empty()) continue;
    // The cached root weight is the union of every element's.
    SlabWeight all{};
    for (const Slab& s : model) all.unite(SlabWeight::alloc(s));
    EXPECT_EQ(t.weight(), all);
  }
}

}  // namespace tressel_span_tree_remove_test
}  // namespace tressel::slab::tree
