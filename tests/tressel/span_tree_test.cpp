// The span tree: node shapes as appends and inserts split nodes, lookups by
// element index, item position and accumulated weight, the value-range walk
// and the in-order iterator, all against a plain vector model, with the
// tree's own full check after the operations.
#include "tressel/slab/tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tressel/slab/slab.hpp"

namespace tressel::slab::tree {
namespace tressel_span_tree_test {

// A stand-in for a slab: an id to recognise it by, and its numbers.
struct Item {
  std::uint32_t id = 0;
  std::size_t len = 0;
  std::uint64_t acc = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << "#" << i.id;
}

// The slab weight's rules: counts and sums add, 0 in a bound means none.
struct Weight {
  std::size_t pos = 0;
  std::uint64_t acc = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;

  static Weight alloc(const Item& i) { return {i.len, i.acc, i.min, i.max}; }
  void unite(const Weight& o) {
    pos += o.pos;
    acc += o.acc;
    if (o.min != 0 && (min == 0 || o.min < min)) min = o.min;
    max = std::max(max, o.max);
  }
  bool operator==(const Weight&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Weight& w) {
  return os << "{" << w.pos << " " << w.acc << " " << w.min << " " << w.max << "}";
}

// A weight that only counts items, as a column of mark entries keeps.
struct CountWeight {
  std::size_t pos = 0;
  static CountWeight alloc(const Item& i) { return {i.len}; }
  void unite(const CountWeight& o) { pos += o.pos; }
  bool operator==(const CountWeight&) const = default;
};

using Tree = SpanTree<Item, Weight>;

Item item(std::uint32_t id, std::size_t len = 1) {
  return {id, len, 0, 0, 0};
}

Tree appended(std::uint32_t n) {
  Tree t;
  for (std::uint32_t i = 0; i < n; ++i) t.insert(i, item(i));
  return t;
}

// Renders a node's ids: a leaf as runs of consecutive ids ("0-14,100"), an
// internal node as (child) id (child) ... .
void shape_of(const TreeNode<Item, Weight>& n, std::string& out) {
  if (n.is_leaf()) {
    for (std::size_t k = 0; k < n.elements.size();) {
      std::size_t j = k;
      while (j + 1 < n.elements.size() && n.elements[j + 1].id == n.elements[j].id + 1) ++j;
      if (k != 0) out += ",";
      out += std::to_string(n.elements[k].id);
      if (j != k) out += "-" + std::to_string(n.elements[j].id);
      k = j + 1;
    }
    return;
  }
  for (std::size_t k = 0; k < n.children.size(); ++k) {
    if (k != 0) out += " " + std::to_string(n.elements[k - 1].id) + " ";
    out += "(";
    shape_of(n.children[k], out);
    out += ")";
  }
}

std::string shape(const Tree& t) {
  std::string out;
  if (t.root_node()) shape_of(*t.root_node(), out);
  return out;
}

// Every node off the rightmost path holds exactly 15 elements.
bool off_right_path_minimal(const TreeNode<Item, Weight>& n) {
  for (std::size_t k = 0; k < n.children.size(); ++k) {
    const auto& c = n.children[k];
    if (k + 1 < n.children.size() && c.elements.size() != kMinDegree - 1) return false;
    if (k + 1 < n.children.size() || !c.is_leaf()) {
      if (!off_right_path_minimal(c)) return false;
    }
  }
  return true;
}

TEST(SpanTreeShape, AppendsSplitAsDescribed) {
  struct Case {
    std::uint32_t n;
    const char* shape;
  };
  const Case cases[] = {
      {1, "0"},
      {31, "0-30"},
      {32, "(0-14) 15 (16-31)"},
      {47, "(0-14) 15 (16-46)"},
      {48, "(0-14) 15 (16-30) 31 (32-47)"},
      {64, "(0-14) 15 (16-30) 31 (32-46) 47 (48-63)"},
  };
  for (const Case& c : cases) {
    const Tree t = appended(c.n);
    EXPECT_EQ(shape(t), c.shape) << c.n;
    EXPECT_EQ(t.audit(), "") << c.n;
    EXPECT_EQ(t.len(), c.n);
  }
}

TEST(SpanTreeShape, AppendingLeavesFifteenOffTheRightmostPath) {
  for (std::uint32_t n : {500u, 100000u}) {
    const Tree t = appended(n);
    ASSERT_EQ(t.audit(), "") << n;
    EXPECT_TRUE(off_right_path_minimal(*t.root_node())) << n;
  }
}

TEST(SpanTreeShape, InsertAtAChildBorderGoesToTheLeftChildsEnd) {
  struct Case {
    std::size_t index;
    const char* shape;
  };
  const Case cases[] = {
      {15, "(0-14,100) 15 (16-31)"},
      {16, "(0-14) 15 (100,16-31)"},
      {0, "(100,0-14) 15 (16-31)"},
      {32, "(0-14) 15 (16-31,100)"},
  };
  for (const Case& c : cases) {
    Tree t = appended(32);
    t.insert(c.index, item(100));
    EXPECT_EQ(shape(t), c.shape) << c.index;
    EXPECT_EQ(t.get(c.index)->id, 100u);
    EXPECT_EQ(t.audit(), "");
  }
}

TEST(SpanTreeShape, InsertIntoAFullChildSplitsItFirst) {
  // Child 0 filled to 31 by inserts at its front; the next insert there
  // splits it, and the median moves up in front of the root's element.
  Tree t = appended(32);
  for (std::uint32_t k = 0; k < 16; ++k) t.insert(0, item(200 + (15 - k)));
  EXPECT_EQ(shape(t), "(200-215,0-14) 15 (16-31)");
  t.insert(0, item(199));
  EXPECT_EQ(shape(t), "(199-214) 215 (0-14) 15 (16-31)");
  EXPECT_EQ(t.audit(), "");
}

TEST(SpanTreeLoad, KeepsOrderAndNeverLeavesTheTreeEmpty) {
  const Tree none = Tree::load(std::vector<Item>{});
  EXPECT_EQ(none.len(), 1u);
  EXPECT_EQ(none.weight(), Weight{});
  EXPECT_EQ(none.get(0)->len, 0u);

  std::vector<Item> items;
  for (std::uint32_t i = 0; i < 48; ++i) items.push_back(item(i));
  const Tree t = Tree::load(items);
  EXPECT_EQ(shape(t), shape(appended(48)));
  EXPECT_EQ(t.check(), 48u);

  EXPECT_EQ(shape(Tree::load(item(7))), "7");
}

TEST(SpanTreeLookup, EdgeCasesOfThePositionSearch) {
  struct Case {
    std::vector<std::size_t> lens;
    std::size_t target;
    std::size_t index;       // element found
    std::size_t before_pos;  // items before it
  };
  const Case cases[] = {
      {{0, 3, 2}, 0, 1, 0},     // an empty first element is passed over
      {{3, 0, 0, 2}, 3, 3, 3},  // so are empty elements at a border
      {{3, 2}, 5, 1, 3},        // target = total: the last element
      {{3, 2}, 99, 1, 3},       // past the total: the last element
      {{0}, 0, 0, 0},           // a tree of one empty element
      {{2, 2, 0}, 4, 2, 4},     // the last element, even though empty
  };
  for (const Case& c : cases) {
    Tree t;
    for (std::size_t k = 0; k < c.lens.size(); ++k)
      t.insert(k, item(static_cast<std::uint32_t>(k), c.lens[k]));
    const auto found = t.get_where_or_last(ByPos{c.target});
    EXPECT_EQ(found.index, c.index) << c.target;
    EXPECT_EQ(found.element->id, c.index);
    EXPECT_EQ(found.weight.pos, c.before_pos) << c.target;
  }
}

TEST(SpanTreeLookup, ByIndexAtTheEnds) {
  const Tree t = appended(40);
  EXPECT_FALSE(t.get_cursor(40));
  EXPECT_EQ(t.get(40), nullptr);
  const auto first = t.get_cursor(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->element->id, 0u);
  EXPECT_EQ(first->weight, Weight{});
  EXPECT_EQ(t.check(), 40u);
  EXPECT_FALSE(Tree{}.get_cursor(0));
  EXPECT_EQ(Tree{}.check(), 0u);
}

TEST(SpanTreeLookup, WorksWithAWeightThatOnlyCountsItems) {
  SpanTree<Item, CountWeight> t;
  for (std::uint32_t i = 0; i < 100; ++i) t.insert(i, item(i, i % 3));
  // Items 0..: element 1 holds item 0, element 2 items 1-2, element 4 item 3.
  EXPECT_EQ(t.get_where_or_last(ByPos{3}).element->id, 4u);
  EXPECT_EQ(t.get_where_or_last(ByPos{3}).weight.pos, 3u);
  EXPECT_EQ(t.audit(), "");
}

// The model: the elements in order, and the weight before each.
struct Model {
  std::vector<Item> items;

  std::vector<Weight> prefixes() const {
    std::vector<Weight> p(items.size() + 1);
    for (std::size_t k = 0; k < items.size(); ++k) {
      p[k + 1] = p[k];
      p[k + 1].unite(Weight::alloc(items[k]));
    }
    return p;
  }
};

Item random_item(std::mt19937_64& rng, std::uint32_t id) {
  Item i{id, 0, 0, 0, 0};
  if (rng() % 5 != 0) {
    i.len = 1 + rng() % 40;
    i.acc = rng() % 4 == 0 ? 0 : rng() % 1000;
    if (rng() % 3 != 0) {
      i.min = 1 + static_cast<std::uint32_t>(rng() % 500);
      i.max = i.min + static_cast<std::uint32_t>(rng() % 20);
    }
  }
  return i;
}

// Checks every kind of lookup against the model.
void expect_matches(const Tree& t, const Model& m, std::mt19937_64& rng) {
  const std::vector<Weight> pre = m.prefixes();
  const std::size_t n = m.items.size();
  ASSERT_EQ(t.len(), n);
  ASSERT_EQ(t.weight(), pre[n]);
  if (n == 0) return;

  const std::size_t probes = std::min<std::size_t>(n + 1, 200);
  for (std::size_t p = 0; p < probes; ++p) {
    const std::size_t k = probes > n ? p : rng() % n;
    if (k < n) {
      const auto c = t.get_cursor(k);
      ASSERT_TRUE(c);
      ASSERT_EQ(c->element->id, m.items[k].id);
      ASSERT_EQ(c->weight, pre[k]);
    } else {
      ASSERT_FALSE(t.get_cursor(k));
    }
  }

  // Position and accumulated-weight searches: the first element whose
  // running sum passes the target, else the last one.
  const auto expect_search = [&](auto test, auto key, std::uint64_t target) {
    std::size_t want = n - 1;
    for (std::size_t k = 0; k < n; ++k) {
      if (target < key(pre[k + 1])) {
        want = k;
        break;
      }
    }
    const auto c = t.get_where_or_last(test);
    ASSERT_EQ(c.index, want) << target;
    ASSERT_EQ(c.element->id, m.items[want].id);
    ASSERT_EQ(c.weight, pre[want]);
    // The walk's first find is the same element, unless the target lies
    // past the total and only the fallback finds the last element.
    const auto first = t.walk(test).next();
    ASSERT_EQ(first.has_value(), target < key(pre[n])) << target;
    if (first) {
      ASSERT_EQ(first->index, want);
      ASSERT_EQ(first->weight, pre[want]);
    }
  };
  const std::size_t total_pos = pre[n].pos;
  const std::uint64_t total_acc = pre[n].acc;
  // Random targets, then the totals themselves, which only the fallback to
  // the last element answers.
  const auto by_pos = [](const Weight& w) { return std::uint64_t{w.pos}; };
  const auto by_acc = [](const Weight& w) { return w.acc; };
  for (std::size_t p = 0; p < 52; ++p) {
    const std::size_t pos = p < 50 ? rng() % (total_pos + 1) : total_pos + (p - 50);
    expect_search(ByPos{pos}, by_pos, pos);
    const std::uint64_t acc = p < 50 ? rng() % (total_acc + 1) : total_acc + (p - 50);
    expect_search(ByAcc{acc}, by_acc, acc);
  }

  // The value-range walk hands out exactly the elements whose bounds hold
  // the target, in order, each with the weight before it.
  for (std::uint32_t target :
       {0u, 1u, 7u, 250u, 519u, 600u, static_cast<std::uint32_t>(1 + rng() % 520)}) {
    auto walk = t.walk(InValueRange{target});
    for (std::size_t k = 0; k < n; ++k) {
      const Item& i = m.items[k];
      if (i.min == 0 || target < i.min || target > i.max) continue;
      const auto c = walk.next();
      ASSERT_TRUE(c) << target;
      ASSERT_EQ(c->index, k);
      ASSERT_EQ(c->element->id, i.id);
      ASSERT_EQ(c->weight, pre[k]);
    }
    ASSERT_FALSE(walk.next()) << target;
    ASSERT_FALSE(walk.next());
  }

  // The iterator from a cursor hands out every later element in order.
  const std::size_t from = rng() % n;
  auto it = t.iter_after(*t.get_cursor(from));
  ASSERT_EQ(it.weight(), pre[from + 1]);
  for (std::size_t k = from + 1; k < n; ++k) {
    const Item* e = it.next();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->id, m.items[k].id);
    ASSERT_EQ(it.weight(), pre[k + 1]);
  }
  ASSERT_EQ(it.next(), nullptr);
  ASSERT_EQ(it.next(), nullptr);
}

TEST(SpanTreeModel, RandomInsertsAndAppendsMatchAVector) {
  // The full check runs after every insert up to this size, then at
  // intervals (it visits the whole tree).
  constexpr std::size_t kCheckEach = 1000;
  for (std::size_t size : {0u, 1u, 31u, 32u, 1000u, 100000u}) {
    for (bool appending : {true, false}) {
      std::mt19937_64 rng(size * 2 + appending);
      Tree t;
      std::vector<Item> made;          // by id
      std::vector<std::uint32_t> ids;  // in order; small, so inserting stays cheap
      for (std::size_t k = 0; k < size; ++k) {
        const std::size_t at = appending ? k : rng() % (k + 1);
        made.push_back(random_item(rng, static_cast<std::uint32_t>(k)));
        t.insert(at, made.back());
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), made.back().id);
        if (k < kCheckEach || k % 9973 == 0) {
          ASSERT_EQ(t.audit(), "") << size << " " << k;
        }
      }
      Model m;
      for (std::uint32_t id : ids) m.items.push_back(made[id]);
      ASSERT_EQ(t.audit(), "") << size;
      ASSERT_EQ(t.check(), size);
      expect_matches(t, m, rng);
      if (size > 0) {
        const Tree loaded = Tree::load(m.items);
        ASSERT_EQ(loaded.audit(), "");
        expect_matches(loaded, m, rng);
      }
    }
  }
}

TEST(SpanTreeIter, HandsOutTheElementsAfterTheCursor) {
  Tree three;
  for (std::uint32_t i = 0; i < 3; ++i) three.insert(i, {i, 2, 10u * (i + 1), 0, 0});
  auto it = three.iter_after(*three.get_cursor(0));
  EXPECT_EQ(it.next()->id, 1u);
  EXPECT_EQ(it.weight(), (Weight{4, 30, 0, 0}));
  EXPECT_EQ(it.next()->id, 2u);
  EXPECT_EQ(it.next(), nullptr);

  auto last = three.iter_after(*three.get_cursor(2));
  EXPECT_EQ(last.next(), nullptr);
  SpanTreeIter<Item, Weight> none;
  EXPECT_EQ(none.next(), nullptr);
}

TEST(SpanTreeWalk, EntersASubtreeThatPassesWithoutAnElementThatDoes) {
  // Child 0 covers bounds 1..2 and 5..6 (so 3 passes its union), the root's
  // element 15 holds 3.
  Tree t;
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint32_t lo = i == 15 ? 3 : (i < 8 ? 1 : 5);
    t.insert(i, {i, 1, 0, lo, lo + 1});
  }
  std::size_t subtrees_tested = 0;
  const auto test = [&](const Weight& before, const Weight& own) {
    if (own.pos > 1) ++subtrees_tested;
    return InValueRange{3}(before, own);
  };
  auto walk = t.walk(test);
  const auto c = walk.next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->element->id, 15u);
  EXPECT_EQ(c->weight.pos, 15u);
  EXPECT_FALSE(walk.next());
  EXPECT_EQ(subtrees_tested, 2u);

  const auto first = t.get_where_or_last(test);
  EXPECT_EQ(first.element->id, 15u);
  EXPECT_EQ(first.weight.pos, 15u);
}

TEST(SpanTreeOfSlabs, SearchesBySlabWeight) {
  using slab::Slab;
  using slab::SlabWeight;
  using SlabTree = SpanTree<Slab, SlabWeight>;
  const SlabTree none = SlabTree::load(std::vector<Slab>{});
  EXPECT_EQ(none.len(), 1u);
  EXPECT_EQ(none.weight(), SlabWeight{});

  // Three slabs of 4 items, acc 10, 20, 30, bounds 1-5, 2-6, 3-7.
  std::vector<Slab> slabs;
  for (std::uint32_t k = 0; k < 3; ++k) {
    slabs.push_back(Slab::make({1, 2, 3}, 4, 10 * (k + 1), 0));
    slabs.back().set_min_max(k + 1, k + 5);
  }
  const SlabTree t = SlabTree::load(std::move(slabs));
  EXPECT_EQ(t.weight(), (SlabWeight{12, 60, 1, 7}));
  const auto at4 = t.get_where_or_last(ByPos{4});
  EXPECT_EQ(at4.index, 1u);
  EXPECT_EQ(at4.weight, (SlabWeight{4, 10, 1, 5}));
  EXPECT_EQ(t.get_where_or_last(ByAcc{35}).index, 2u);
  auto walk = t.walk(InValueRange{6});
  EXPECT_EQ(walk.next()->index, 1u);
  EXPECT_EQ(walk.next()->index, 2u);
  EXPECT_FALSE(walk.next());
}

TEST(SpanTreeDeath, BrokenPreconditionsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Tree{}.get_where_or_last(ByPos{0}), testing::ExitedWithCode(101),
              "assertion failed: !self.is_empty\\(\\)");
  EXPECT_EXIT(appended(3).insert(4, item(9)), testing::ExitedWithCode(101), "past the end");
}

}  // namespace tressel_span_tree_test
}  // namespace tressel::slab::tree
